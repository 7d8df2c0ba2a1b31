// bench_compose.cpp -- what composing and presenting one whole frame costs on the SDL2 platform,
// with all 48 cells on and the play head moving every frame. Run it on a display (Xvfb will do).
#include "app/app.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdio>

static AppState g_s;

static void BM_ComposeFrameSdlAll48(benchmark::State &state) {
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) g_s.CheckTbl[r][c] = 1;
    for (auto _ : state) {
        g_s.timerclock = (g_s.timerclock + 1) % GRID_COLUMNS; // a step every frame: worst case
        RunFrame(&g_s);
    }
}
BENCHMARK(BM_ComposeFrameSdlAll48);

// The common case: nothing moves but the clock figures of the status line.
static void BM_ComposeFrameSdlIdle(benchmark::State &state) {
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) g_s.CheckTbl[r][c] = 0;
    for (auto _ : state) RunFrame(&g_s);
}
BENCHMARK(BM_ComposeFrameSdlIdle);

int main(int argc, char **argv) {
    Plat_Configure(640, 480, 60, "Tolvane compose benchmark");
    if (Plat_Init() != 0) return 1;
    Plat_SetFramePacing(0);
    InitAppState(&g_s); // no samples: this measures the picture only
    Plat_PumpEvents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Plat_End();
    return 0;
}
