// stereo_device.h -- the sound device the benchmark's own programs open: 44 100 Hz, 16-bit stereo,
// `frames` to a buffer (256 unless told), fed by `fill`, already playing; 0 when there is none.
#pragma once

#include <SDL.h>

inline SDL_AudioDeviceID OpenStereoDevice(SDL_AudioCallback fill, Uint16 frames = 256) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = frames;
    want.callback = fill;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (dev) SDL_PauseAudioDevice(dev, 0);
    return dev;
}
