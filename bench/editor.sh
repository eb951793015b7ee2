#!/usr/bin/env bash
# The SQL editor: opening an editor tab (shown, highlighter ready) against an empty QPlainTextEdit;
# a 5,000-line script put into the editor and fully coloured against the same text uncoloured;
# splitting a 1 MB script into statements against splitting at every semicolon; a 16 MiB captured
# statement opened in an editor tab shown at 1280x800, in a run of its own: the longest time the
# GUI thread did not answer and the run's peak resident memory (beside them the GUI thread's CPU
# time, which tells a busy machine from slow code); eight lines of 30,000 characters joined into
# one with End and Delete, word wrap then turned on, and a key typed into it: the longest
# GUI-thread block of the key (and, beside it, of the joins), against a key typed into a line of
# 3,000 characters; and a key typed into one of the eight lines left unjoined (wrap on).
# Goals: a tab under 100 ms, the script under 2 s, the split under 50 ms, the 16 MiB statement
# under 500 ms and 400 MB, the key in the joined line and in the line of 30,000 under 50 ms.
set -euo pipefail
: "${BENCH_BIN:?run through ./bench/run editor}"
# shellcheck source=bench/lib.sh
source "$BENCH_ROOT/bench/lib.sh"
export QT_QPA_PLATFORM=offscreen
line=$(bench_run "$BENCH_BIN/bench_editor")
echo "$line"
large=$(bench_run "$BENCH_BIN/bench_editor" --open-16mb)
echo "$large"
line="$line $large"
keystroke=$(bench_run "$BENCH_BIN/bench_editor" --long-line)
echo "$keystroke"
line="$line $keystroke"
field() { sed -n "s/.*[ ^]$1=\([0-9.]*\).*/\1/p" <<<" $line"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
echo "ratios: open_vs_plain=$(ratio "$(field open_tab_ms)" "$(field open_plain_ms)")" \
    "script_vs_plain=$(ratio "$(field script5000_s)" "$(field script_plain_s)")" \
    "split_vs_plain=$(ratio "$(field split1mb_ms)" "$(field split_plain_ms)")"
echo "editor: open_tab_ms=$(field open_tab_ms) script5000_s=$(field script5000_s)" \
    "split1mb_ms=$(field split1mb_ms) open_16mb_block_ms=$(field open_16mb_block_ms)" \
    "open_16mb_peak_mb=$(field open_16mb_peak_mb)" \
    "keystroke_long_line_ms=$(field keystroke_long_line_ms)" \
    "keystroke_30k_line_ms=$(field keystroke_30k_line_ms)"
