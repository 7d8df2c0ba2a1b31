// frame_fixture.h -- a fresh AppState on a fresh fake platform, and the small moves of a person.
#pragma once

#include "app/app.h"
#include "state/state.h"
#include "tests/fake_platform.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

class FrameTest : public ::testing::Test {
  protected:
    AppState s;

    void SetUp() override {
        FakeReset();
        InitAppState(&s);
        LoadSampleBank(&s);
        FakeClearCalls();
    }

    // Runs one frame with the calls of that frame alone recorded.
    void Frame() {
        FakeClearCalls();
        RunFrame(&s);
    }
    void Frames(int n) {
        for (int i = 0; i < n; i++) Frame();
    }
    // The handles played during the last frame, in order.
    std::vector<int> Plays() const {
        std::vector<int> h;
        for (int i = 0; i < FakeCallCount(); i++)
            if (FakeCallAt(i).kind == FAKE_PLAY) h.push_back(FakeCallAt(i).handle);
        return h;
    }
    // The due ticks of the plays handed over with one during the last frame; a play at once
    // (a click) is not among them.
    std::vector<uint32_t> DueTicks() const {
        std::vector<uint32_t> d;
        for (int i = 0; i < FakeCallCount(); i++)
            if (FakeCallAt(i).kind == FAKE_PLAY && FakeCallAt(i).scheduled)
                d.push_back(FakeCallAt(i).due);
        return d;
    }
    // The plays handed to the sound with a due tick since the start, less those taken back, as
    // (due tick, handle) in the order given: what will sound.
    std::vector<std::pair<uint32_t, int>> Standing() const {
        std::vector<std::pair<uint32_t, int>> p;
        for (int i = 0; i < FakePlaysHanded(); i++)
            if (!FakePlayAt(i).takenBack) p.push_back({FakePlayAt(i).due, FakePlayAt(i).handle});
        return p;
    }
    // The handle the sample bank holds for a pitch index.
    static int HandleOf(int pitch) { return FAKE_FIRST_HANDLE + pitch; }

    // A press at (x, y) for one frame, then a frame with the button up.
    void Click(int x, int y) {
        g_fake.mouseX = x;
        g_fake.mouseY = y;
        g_fake.buttons = MOUSE_LEFT;
        Frame();
        pressPlays = Plays();
        g_fake.buttons = 0;
        Frame();
    }
    std::vector<int> pressPlays; // what the press frame of the last Click played

    // Holds a key down for `frames` frames, then releases it for one.
    void Hold(int key, int frames) {
        g_fake.keys[key] = 1;
        Frames(frames);
        g_fake.keys[key] = 0;
        Frame();
    }
};
