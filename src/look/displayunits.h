#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

// The program's one way of writing amounts of data and durations of uptime.
//
// Data is counted in binary units, written as QLocale's IEC format writes them: bytes, KiB, MiB,
// GiB (1024 bytes to the KiB). Columns of numbers say "KiB" in their headers (the language files)
// and hold plain numbers, so that they sort; labels and tooltips write a size with its unit,
// scaled to the largest unit that keeps it at 1 or more.

// A size in bytes with its unit: "512 bytes", "12.3 KiB", "4.50 MiB" with decimals 2, in the
// locale's digits. Negative sizes count as 0.
[[nodiscard]] QString byteSizeText(qint64 bytes, int decimals = 1,
                                   const QLocale& locale = QLocale::system());
// A size in KiB with its unit, as byteSizeText writes it. NaN and negative sizes count as 0.
[[nodiscard]] QString kibSizeText(double kib, int decimals = 1,
                                  const QLocale& locale = QLocale::system());
// The unit of rates in KiB per second, as the statistics cards pass it on: "KiB/s".
[[nodiscard]] QString kibPerSecondUnit();

// A server's uptime: whole days, "d", then the rest of the day as hours, minutes and seconds:
// "0d 00:00:59", "1d 02:03:04".
[[nodiscard]] QString uptimeText(quint64 seconds);
