// The fonts a test user's shell sees: those of a fresh desktop (see fonts-without-symbola.conf).
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const withoutSymbola = new URL('./fonts-without-symbola.conf', import.meta.url);

// Writes the user's font settings under the given XDG_CONFIG_HOME.
export function freshDesktopFonts(configHome) {
  mkdirSync(join(configHome, 'fontconfig'), { recursive: true });
  copyFileSync(withoutSymbola, join(configHome, 'fontconfig', 'fonts.conf'));
}
