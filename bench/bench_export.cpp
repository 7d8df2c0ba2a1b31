// bench_export.cpp -- what writing the loop as a file costs: one loop's WAVE recording with every
// cell on at tempo 120, rendered from the recorded bank and written to a file, and its MIDI file.
// No window and no sound: the samples are read as the command line reads them.
#include "app/export.h"
#include "app/link.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

static AppState g_s;
static WaveExport g_w;
static uint8_t g_part[1 << 16];

static const char ALL_48_AT_120[] =
    "v1/t120/s12/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx";

static void BM_ExportWaveOneLoopAll48At120(benchmark::State &state) {
    char path[] = "/tmp/tolvane-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return state.SkipWithError("no file to write");
    close(fd);
    char why[96];
    for (auto _ : state) {
        FILE *f = fopen(path, "wb");
        if (!f || StartWaveExport(&g_w, &g_s, 1, why, sizeof why) < 0)
            return state.SkipWithError(why);
        for (int n; (n = NextWaveBytes(&g_w, g_part, sizeof g_part)) > 0;)
            fwrite(g_part, 1, (size_t)n, f);
        fclose(f);
    }
    remove(path);
}
BENCHMARK(BM_ExportWaveOneLoopAll48At120)->Unit(benchmark::kMillisecond);

static void BM_ExportMidiAll48(benchmark::State &state) {
    static uint8_t file[MIDI_FILE_MAX];
    for (auto _ : state) benchmark::DoNotOptimize(WriteMidiFile(&g_s, file));
}
BENCHMARK(BM_ExportMidiAll48);

int main(int argc, char **argv) {
    // The build's bank, as the program beside it finds it.
    if (chdir(TOLVANE_BUILD_DIR) != 0) return 1;
    InitAppState(&g_s);
    char why[96];
    if (ReadLink(ALL_48_AT_120, &g_s, why, sizeof why) != 0 || LoadSampleBank(&g_s) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
