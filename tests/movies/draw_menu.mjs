#!/usr/bin/env node
// Draws menu updates in the real menu movie, as the player would see them:
// each view of a views file (what a run recorded of "root.orvix_set", the
// form orvix_menu_capture and the Wine demo write) is played in the menu
// movie in the Flash player and the whole stage saved as a PNG.
//
//   node tests/movies/draw_menu.mjs <movies dir> <views.json> <out dir>
//
// The movies folder holds harness.swf and menu.player.swf; each view is saved
// as <out dir>/menu-<name>.png, and its path printed as "picture: <path>".
// Needs `npm ci` in tests/movies first.
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { openHarness, STAGE_W, STAGE_H } from './lib/player.mjs';

const [movies, viewsFile, outDir] = process.argv.slice(2);
if (!movies || !viewsFile || !outDir) {
  console.error('usage: node tests/movies/draw_menu.mjs <movies dir> <views.json> <out dir>');
  process.exit(2);
}
process.env.ORVIX_MOVIES_DIR = resolve(movies);
// The page's console goes beside the movies, not among the pictures.
process.env.ORVIX_MOVIE_ARTEFACTS ??= join(resolve(movies), '..', 'draw-menu');

const views = JSON.parse(readFileSync(viewsFile, 'utf8')).views;
if (!Array.isArray(views) || views.length === 0) {
  console.error(`draw_menu: ${viewsFile} holds no views`);
  process.exit(1);
}
await mkdir(outDir, { recursive: true });

const h = await openHarness('draw-menu');
let failed = false;
try {
  await h.load('menu', 'menu.player.swf');
  for (const v of views) {
    const r = await h.call('menu', 'root.orvix_set', ...v.args);
    if (!r.ok || r.value !== true) {
      console.error(`draw_menu: root.orvix_set refused the "${v.name}" view: ${JSON.stringify(r)}`);
      failed = true;
      continue;
    }
    // What the calls changed is on the canvas once the player has drawn.
    await h.settle();
    const png = await h.page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: STAGE_W, height: STAGE_H } });
    const path = resolve(outDir, `menu-${v.name}.png`);
    await writeFile(path, png);
    console.log(`picture: ${path}`);
  }
} finally {
  await h.close();
}
process.exit(failed ? 1 : 0);
