// Speech lines as the library really sends them: run.mjs first runs
// orvix_speech_capture, in which another mod on the bus makes two peds in
// view of the game's camera talk, and records the frame text the speech
// movie's "root.speech_frame" received once both boxes had faded in: Ada's
// bubble and Bo's subtitle. Here that frame is drawn by the real speech
// movie, and the boxes, the bubble's tail and the ink of the name and of
// each text line are read back from the stage's pixels, at the places the
// frame's own fields name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openHarness, blend, near, hex } from './lib/player.mjs';

const GREY = 0x808080;               // the harness's stage behind the movies
const BOX = blend(0x000000, 0.68, GREY);
const TEXT = 0xf2f2f2;
const TAIL = 12;
const LINE_H = 23.4;                 // one text line: 20 px x 1.17
const PAD = 10;

function captured() {
  const path = process.env.ORVIX_SPEECH_CAPTURE;
  assert.ok(path, 'ORVIX_SPEECH_CAPTURE is not set: run the player tests through tests/movies/run.mjs');
  return JSON.parse(readFileSync(path, 'utf8')).frame;
}

// A frame line's eleven fields, numbers as numbers.
function parse(line) {
  const f = line.split('\t');
  assert.equal(f.length, 11, JSON.stringify(line));
  const [kind, x, y, scale, alpha, colour, w, h, nh] = f.slice(0, 9).map((v, i) => (i === 0 ? v : Number(v)));
  return { kind, x, y, scale, alpha, colour, w, h, nh, name: f[9], text: f[10], lines: f[10].split('\r') };
}

const frameText = captured();
const [bubble, subtitle] = frameText.split('\n').map(parse);

let h;

before(async () => {
  h = await openHarness('speech-capture');
  await h.load('speech', 'speech.player.swf');
});

after(async () => {
  await h?.close();
});

function assertColour(shot, x, y, expected, what, tolerance = 3) {
  const c = shot.rgb(Math.round(x), Math.round(y));
  assert.ok(near(c, expected, tolerance), `${what} at (${x}, ${y}): ${hex(c)}, expected ${hex(expected)}`);
}
function inked(shot, x, y, w, hh, test) {
  return [...shot.colours(Math.round(x), Math.round(y), w, hh)].some(test);
}

test('the captured frame is a bubble of three lines and a subtitle, settled', () => {
  assert.deepEqual([bubble.kind, subtitle.kind], ['b', 's']);
  assert.deepEqual([bubble.scale, bubble.alpha, subtitle.scale, subtitle.alpha], [100, 100, 100, 100]);
  assert.equal(bubble.lines.length, 3, JSON.stringify(bubble.text));
  assert.deepEqual([bubble.name, subtitle.name], ['Ada', 'Bo']);
  // The bubble stands left of the middle, over Ada; the subtitle is centred
  // at 82 % of the height.
  assert.ok(bubble.x < 960 && bubble.y > bubble.h + TAIL, JSON.stringify(bubble));
  assert.deepEqual([subtitle.x, subtitle.y], [960, 885]);
});

test('the real speech movie draws the captured frame: a bubble on its tail over its anchor, a subtitle box', async () => {
  const r = await h.call('speech', 'root.speech_frame', frameText);
  assert.ok(r.ok, r.error);
  assert.deepEqual([r.type, r.value], ['int', 2]);
  const shot = await h.shot('captured-speech-frame');
  const b = bubble;
  const s = subtitle;

  // The bubble's box ends TAIL above the anchor; the tail narrows down to
  // the anchor, with nothing beside it or below the tip.
  assertColour(shot, b.x, b.y - TAIL - b.h / 2, BOX, 'bubble box, in its middle');
  assertColour(shot, b.x, b.y - 4, BOX, 'tail near its tip');
  assertColour(shot, b.x, b.y - 10, BOX, 'tail near the box');
  assertColour(shot, b.x + 8, b.y - 3, GREY, 'right of the tail');
  assertColour(shot, b.x - 8, b.y - 3, GREY, 'left of the tail');
  assertColour(shot, b.x, b.y + 3, GREY, 'below the tip');
  assertColour(shot, b.x - b.w / 2 + 3, b.y - TAIL - b.h / 2, BOX, 'bubble left edge inside');
  assertColour(shot, b.x - b.w / 2 - 3, b.y - TAIL - b.h / 2, GREY, 'bubble left edge outside');
  assertColour(shot, b.x + b.w / 2 - 3, b.y - TAIL - b.h / 2, BOX, 'bubble right edge inside');
  assertColour(shot, b.x + b.w / 2 + 3, b.y - TAIL - b.h / 2, GREY, 'bubble right edge outside');
  assertColour(shot, b.x, b.y - TAIL - b.h - 3, GREY, 'above the bubble');

  // The name in Ada's colour (0xFF4040), then ink in each text line's band
  // and none below the last.
  const top = b.y - TAIL - b.h + PAD;
  assert.ok(inked(shot, b.x - b.w / 2 + PAD, top, 40, b.nh, (c) => (c >> 16) > 200 && ((c >> 8) & 0xff) < 90 &&
                  (c & 0xff) < 90), 'no pixel of the name colour in the name band');
  for (let i = 0; i < b.lines.length; i++) {
    const y = top + b.nh + i * LINE_H + 4;
    assert.ok(inked(shot, b.x - b.w / 2 + PAD, y, b.w - 2 * PAD, 15, (c) => near(c, TEXT, 12)),
              `no ink in the band of line ${i + 1} (${JSON.stringify(b.lines[i])})`);
  }
  const below = top + b.nh + b.lines.length * LINE_H + 2;
  assert.ok(!inked(shot, b.x - b.w / 2 + PAD, below, b.w - 2 * PAD, 6, (c) => near(c, TEXT, 40)),
            'ink below the last line');

  // The subtitle box stands on its point, no tail; Bo's name in his colour
  // (0x40A0FF) and the text's ink inside it.
  assertColour(shot, s.x, s.y - 5, BOX, 'subtitle box above its point');
  assertColour(shot, s.x, s.y + 3, GREY, 'below the subtitle box');
  assertColour(shot, s.x - s.w / 2 + 3, s.y - s.h / 2, BOX, 'subtitle left edge inside');
  assertColour(shot, s.x - s.w / 2 - 3, s.y - s.h / 2, GREY, 'subtitle left edge outside');
  assertColour(shot, s.x + s.w / 2 - 3, s.y - s.h / 2, BOX, 'subtitle right edge inside');
  assertColour(shot, s.x + s.w / 2 + 3, s.y - s.h / 2, GREY, 'subtitle right edge outside');
  assertColour(shot, s.x, s.y - s.h - 3, GREY, 'above the subtitle box');
  const stop = s.y - s.h + PAD;
  assert.ok(inked(shot, s.x - s.w / 2 + PAD, stop, 40, s.nh, (c) => (c & 0xff) > 200 && (c >> 16) < 110),
            'no pixel of the name colour in the subtitle name band');
  assert.ok(inked(shot, s.x - s.w / 2 + PAD, stop + s.nh + 4, s.w - 2 * PAD, 15, (c) => near(c, TEXT, 12)),
            'no ink in the subtitle text');
  // Between the two boxes, nothing.
  assertColour(shot, s.x, (b.y + s.y - s.h) / 2, GREY, 'between the boxes');
  await h.call('speech', 'root.speech_frame', '');
});
