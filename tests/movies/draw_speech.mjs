#!/usr/bin/env node
// Draws a speech frame in the real speech movie, as the player would see it:
// the frame text a run recorded of "root.speech_frame" (the form
// orvix_speech_capture and the Wine demo write, {"frame": "b\t...\ns\t..."})
// is played in the speech movie in the Flash player and the whole stage saved
// as a PNG.
//
//   node tests/movies/draw_speech.mjs <movies dir> <frame.json> <out dir>
//
// The movies folder holds harness.swf and speech.player.swf; the frame is
// saved as <out dir>/speech.png, and its path printed as "picture: <path>".
// Needs `npm ci` in tests/movies first.
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { openHarness, STAGE_W, STAGE_H } from './lib/player.mjs';

const [movies, frameFile, outDir] = process.argv.slice(2);
if (!movies || !frameFile || !outDir) {
  console.error('usage: node tests/movies/draw_speech.mjs <movies dir> <frame.json> <out dir>');
  process.exit(2);
}
process.env.ORVIX_MOVIES_DIR = resolve(movies);
// The page's console goes beside the movies, not among the pictures.
process.env.ORVIX_MOVIE_ARTEFACTS ??= join(resolve(movies), '..', 'draw-speech');

const frame = JSON.parse(readFileSync(frameFile, 'utf8')).frame;
if (typeof frame !== 'string' || frame === '') {
  console.error(`draw_speech: ${frameFile} holds no frame`);
  process.exit(1);
}
await mkdir(outDir, { recursive: true });

const h = await openHarness('draw-speech');
let failed = false;
try {
  await h.load('speech', 'speech.player.swf');
  // The movie answers with the number of boxes it drew: one per frame line.
  const lines = frame.split('\n').length;
  const r = await h.call('speech', 'root.speech_frame', frame);
  if (!r.ok || r.type !== 'int' || r.value !== lines) {
    console.error(`draw_speech: root.speech_frame drew ${JSON.stringify(r)}, not the frame's ${lines} line(s)`);
    failed = true;
  }
  // What the call changed is on the canvas once the player has drawn.
  await h.settle();
  const png = await h.page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: STAGE_W, height: STAGE_H } });
  const path = resolve(outDir, 'speech.png');
  await writeFile(path, png);
  console.log(`picture: ${path}`);
} finally {
  await h.close();
}
process.exit(failed ? 1 : 0);
