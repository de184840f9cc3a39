// The menu movie's view as the player tests read it back: its layout in its
// own units (scaled by SCALE around (X, Y) on the stage), its colours, the
// captured updates orvix_menu_capture wrote, and the view's text fields.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { blend, near, hex } from './player.mjs';

export const X = 72, Y = 72, W = 450, BANNER_H = 100, SUB_H = 38, ROW_H = 38, SCALE = 1.5;
export const BANNER = 0x1b4f8a, HIGHLIGHT = 0xf0f0f0, TEXT = 0xf0f0f0, TEXT_DARK = 0x101010, SUB_TEXT = 0x8fb4e0;
export const STAGE = 0x808080;
export const ROW = blend(0x000000, 0.6, STAGE);
export const INNER_SELECTED = 0xf0f0f0, INNER = 0x202020;

export const stage = (lx, ly) => [X + (lx - X) * SCALE, Y + (ly - Y) * SCALE];
export const rowTop = (i) => Y + BANNER_H + SUB_H + ROW_H * i;

// One list of the capture file run.mjs names ("views", "path_views").
export function captured(list) {
  const path = process.env.ORVIX_MENU_CAPTURE;
  assert.ok(path, 'ORVIX_MENU_CAPTURE is not set: run the player tests through tests/movies/run.mjs');
  return JSON.parse(readFileSync(path, 'utf8'))[list];
}

// The view's text fields in creation order: title, search, counter, ten
// (label, value) pairs, description.
export async function fields(h) {
  const all = (await h.tree('menu')).filter((e) => e.type === 'flash.text::TextField' && e.path.startsWith('0.'));
  assert.equal(all.length, 24);
  return {
    title: all[0], search: all[1], counter: all[2],
    labels: [...Array(10).keys()].map((i) => all[3 + 2 * i]),
    values: [...Array(10).keys()].map((i) => all[4 + 2 * i]),
    description: all[23],
  };
}

export function expectColour(shot, lx, ly, want, what) {
  const [x, y] = stage(lx, ly);
  const got = shot.rgb(x, y);
  assert.ok(near(got, want), `${what}: local (${lx}, ${ly}) is ${hex(got)}, expected ${hex(want)} (${shot.path})`);
}
