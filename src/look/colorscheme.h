#pragma once

// The platform's light/dark preference. Qt 6.4 cannot report or force it (QStyleHints::colorScheme
// arrived in 6.5, setColorScheme in 6.8): there the scheme reads as Unknown, so the lightness of
// the platform palette decides, and forcing it is a no-op.
enum class ColorScheme { Unknown, Light, Dark };

[[nodiscard]] ColorScheme platformColorScheme();
void setApplicationColorScheme(ColorScheme scheme);

// Lets a test stand in for a platform that reports a scheme; Unknown restores the real answer.
void overridePlatformColorScheme(ColorScheme scheme);
