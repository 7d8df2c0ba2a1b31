// stereo_device.h -- the sound device the benchmark's own programs open: the same as Tolvane's
// (44 100 Hz, 16-bit stereo, 256 frames), fed by `fill`, already playing; 0 when there is none.
#pragma once

#include <SDL.h>

inline SDL_AudioDeviceID OpenStereoDevice(SDL_AudioCallback fill) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 256;
    want.callback = fill;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (dev) SDL_PauseAudioDevice(dev, 0);
    return dev;
}
