// bench_logic.cpp -- what one frame of the program's own logic costs, on the fake platform.
#include "app/app.h"
#include "tests/fake_platform.h"

#include <benchmark/benchmark.h>

static AppState g_s;

static void Start(bool allOn, bool playing) {
    FakeReset();
    InitAppState(&g_s);
    LoadSampleBank(&g_s);
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) g_s.CheckTbl[r][c] = allOn;
    g_s.timerSW = playing;
    g_s.Tempo = playing ? 512 : 120;
    g_fake.tickStep = 6; // every frame reads the clock a few times: a step every few frames
}

static void RunFrames(benchmark::State &state, bool allOnAndPlaying) {
    Start(allOnAndPlaying, allOnAndPlaying);
    for (auto _ : state) {
        FakeClearCalls();
        RunFrame(&g_s);
    }
}

static void BM_LogicFrameEmptyGrid(benchmark::State &state) { RunFrames(state, false); }
BENCHMARK(BM_LogicFrameEmptyGrid);

static void BM_LogicFrameAll48PlayingAt512(benchmark::State &state) { RunFrames(state, true); }
BENCHMARK(BM_LogicFrameAll48PlayingAt512);

BENCHMARK_MAIN();
