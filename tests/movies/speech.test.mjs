// The speech movie in a real player, driven the way the runtime drives it:
// frame texts through "root.speech_frame", its start-up stage and error text
// read from the root. What it draws is checked on its display objects and on
// the stage's pixels; the screenshots are kept as artefacts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, blend, near, hex } from './lib/player.mjs';

const GREY = 0x808080;               // the harness's stage behind the movies
const BOX = blend(0x000000, 0.68, GREY);
const TEXT = 0xf2f2f2;
const TAIL = 12;
// The colour a name had before a case whose colour does not read.
const BEFORE = 0x123456;
const KEPT = 'kept';

// One line of a frame text, in the field order the runtime writes.
function line({ kind = 'b', x = 960, y = 540, scale = 100, alpha = 100, colour = TEXT, w = 200, h = 60, nh = 0,
                name = '', text = '' } = {}) {
  return [kind, x, y, scale, alpha, colour, w, h, nh, name, text].join('\t');
}

let h;

before(async () => {
  h = await openHarness('speech');
  // Both movies as the game holds them: the menu loaded first, the speech
  // movie above it.
  await h.load('menu', 'menu.player.swf');
  await h.load('speech', 'speech.player.swf');
});

after(async () => {
  await h?.close();
});

async function frame(text) {
  const r = await h.call('speech', 'root.speech_frame', text);
  assert.ok(r.ok, r.error);
  return r;
}

// The pool entries in pool order: each its root sprite and its four parts
// (background, tail, name field, text field) as the harness lists them.
async function pool() {
  const tree = await h.tree('speech');
  const view = tree.find((e) => e.type === 'SpeechView');
  assert.ok(view, 'no SpeechView on the root');
  const byPath = new Map(tree.map((e) => [e.path, e]));
  const entries = [];
  for (let i = 0; byPath.has(`${view.path}.${i}`); i++) {
    const p = `${view.path}.${i}`;
    entries.push({
      root: byPath.get(p),
      background: byPath.get(`${p}.0`),
      tail: byPath.get(`${p}.1`),
      name: byPath.get(`${p}.2`),
      text: byPath.get(`${p}.3`),
    });
  }
  return entries;
}

function shown(entries) {
  return entries.filter((e) => e.root.visible);
}

function assertClose(actual, expected, what, tolerance = 0.5) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);
}

function assertColour(shot, x, y, expected, what, tolerance = 3) {
  const c = shot.rgb(x, y);
  assert.ok(near(c, expected, tolerance), `${what} at (${x}, ${y}): ${hex(c)}, expected ${hex(expected)}`);
}

test('both movies start and the speech movie reports stage 2', async () => {
  const stage = await h.get('speech', 'root.speech_stage');
  assert.deepEqual([stage.ok, stage.type, stage.value], [true, 'int', 2]);
  for (const [movie, path] of [['speech', 'root.speech_frame'], ['speech', 'root.speech_hide'],
                               ['menu', 'root.orvix_set'], ['menu', 'root.orvix_hide']]) {
    const fn = await h.get(movie, path);
    assert.equal(fn.type, 'function', `${movie} ${path}`);
  }
  // No frame has failed yet.
  assert.equal((await h.get('speech', 'root.speech_error')).type, 'undefined');
  assert.equal((await pool()).length, 10);
  assert.equal(shown(await pool()).length, 0);
});

test('return values: lines drawn, true for hide, -1 and the error number for a failed frame', async () => {
  const empty = await frame('');
  assert.deepEqual([empty.type, empty.value], ['int', 0]);
  const two = await frame([line({ x: 300 }), line({ x: 700 })].join('\n'));
  assert.deepEqual([two.type, two.value], ['int', 2]);

  const hide = await h.call('speech', 'root.speech_hide');
  assert.deepEqual([hide.ok, hide.value], [true, true]);
  assert.equal(shown(await pool()).length, 0);

  // A null frame is a script error inside the frame (the text is split):
  // reported, not thrown at the caller.
  const failed = await frame(null);
  assert.deepEqual([failed.type, failed.value], ['int', -1]);
  const error = await h.get('speech', 'root.speech_error');
  assert.deepEqual([error.type, error.value], ['string', 'error 1009']);

  // The movie keeps drawing after a failed frame.
  assert.equal((await frame(line())).value, 1);
  await frame('');
});

test('fifteen lines draw ten, the rest dropped', async () => {
  // A grid of small subtitle boxes: five rows of three, in reading order.
  const points = [];
  for (let i = 0; i < 15; i++) points.push({ x: 200 + (i % 3) * 300, y: 200 + Math.floor(i / 3) * 150 });
  const text = points.map((p, i) => line({ kind: 's', ...p, w: 120, h: 60, text: `line ${i + 1}` })).join('\n');
  const r = await frame(text);
  assert.equal(r.value, 10);

  const entries = await pool();
  assert.equal(shown(entries).length, 10);
  entries.forEach((e, i) => assert.equal(e.text.text, `line ${i + 1}`));

  const shot = await h.shot('ten-line-cap');
  points.forEach((p, i) => {
    // The middle of the box's left part, clear of its text.
    const x = p.x - 50, y = p.y - 5;
    assertColour(shot, x, y, i < 10 ? BOX : GREY, `line ${i + 1}`);
  });

  // A shorter frame hides the entries it no longer uses.
  assert.equal((await frame(text.split('\n').slice(0, 3).join('\n'))).value, 3);
  const after = await h.shot('ten-line-cap-then-three');
  points.forEach((p, i) => assertColour(after, p.x - 50, p.y - 5, i < 3 ? BOX : GREY, `line ${i + 1} of 3`));
  await frame('');
});

test('lines that cannot be drawn leave their pool entry to the next line', async () => {
  const cases = [
    { what: 'height 0', bad: line({ h: 0, text: 'bad' }) },
    { what: 'width 0', bad: line({ w: 0, text: 'bad' }) },
    { what: 'negative height', bad: line({ h: -5, text: 'bad' }) },
    { what: 'height not a number', bad: line({ h: 'tall', text: 'bad' }) },
    { what: 'ten fields', bad: line({ text: 'bad' }).split('\t').slice(0, 10).join('\t') },
    { what: 'an empty line', bad: '' },
    { what: 'width with a unit', bad: line({ w: '200px', text: 'bad' }) },
    { what: 'height after a blank', bad: line({ h: ' 60', text: 'bad' }) },
  ];
  for (const c of cases) {
    const text = [line({ x: 400, text: 'first' }), c.bad, line({ x: 900, text: 'third' })].join('\n');
    assert.equal((await frame(text)).value, 2, c.what);
    const entries = await pool();
    assert.deepEqual(shown(entries).map((e) => e.text.text), ['first', 'third'], c.what);
    assert.equal(entries[0].text.text, 'first', c.what);
    assert.equal(entries[1].text.text, 'third', c.what);
    await frame('');
  }
});

test('numbers are clamped, and what does not read as a finite number takes the lower bound', async () => {
  const w = 200, hh = 60;
  // A number field is read whole as a decimal number: an optional sign,
  // digits with an optional fraction, an optional exponent. Anything else
  // (a trailing unit, a blank, hexadecimal) takes the lower bound, as a field
  // that is not a number at all does. The colour is read whole as a decimal
  // integer (an optional "+") or as hexadecimal after a lower-case "0x"; one
  // that does not read keeps the last colour.
  const cases = [
    { what: 'x nan', fields: { x: 'nan' }, x: -10000 },
    { what: 'x Infinity', fields: { x: 'Infinity' }, x: -10000 },
    { what: 'x beyond the range', fields: { x: 25000, y: -25000 }, x: 10000, y: -10000 },
    { what: 'y nan', fields: { y: 'nan' }, y: -10000 },
    { what: 'fractional x', fields: { x: 300.5 }, x: 300.5 },
    { what: 'scale 10', fields: { scale: 10 }, scale: 0.25 },
    { what: 'scale 1000', fields: { scale: 1000 }, scale: 4 },
    { what: 'scale not a number', fields: { scale: 'big' }, scale: 0.25 },
    { what: 'alpha 250', fields: { alpha: 250 }, alpha: 1 },
    { what: 'alpha nan', fields: { alpha: 'nan' }, alpha: 0 },
    { what: 'alpha 40', fields: { alpha: 40 }, alpha: 0.4 },
    { what: 'width over 4000', fields: { w: 9000, scale: 25 }, scale: 0.25, w: 4000 },
    { what: 'x with a trailing unit', fields: { x: '12abc' }, x: -10000 },
    { what: 'y after a blank', fields: { y: ' 300' }, y: -10000 },
    { what: 'y before a blank', fields: { y: '300 ' }, y: -10000 },
    { what: 'scale in percent', fields: { scale: '150%' }, scale: 0.25 },
    { what: 'alpha in hexadecimal', fields: { alpha: '0x40' }, alpha: 0 },
    { what: 'x empty', fields: { x: '' }, x: -10000 },
    { what: 'x with a plus', fields: { x: '+300' }, x: 300 },
    { what: 'negative fractional y', fields: { y: '-250.5' }, y: -250.5 },
    { what: 'x with an exponent', fields: { x: '1.5e3' }, x: 1500 },
    { what: 'x as a fraction alone', fields: { x: '.5e3' }, x: 500 },
    { what: 'x a lone point', fields: { x: '.' }, x: -10000 },
    { what: 'x a dangling exponent', fields: { x: '3e' }, x: -10000 },
    { what: 'colour in decimal', fields: { colour: '4210943' }, colour: 0x4040ff },
    { what: 'colour with a plus', fields: { colour: '+4210943' }, colour: 0x4040ff },
    { what: 'colour in hexadecimal', fields: { colour: '0x40ff40' }, colour: 0x40ff40 },
    { what: 'colour with hexadecimal digits in capitals', fields: { colour: '0x40FF40' }, colour: 0x40ff40 },
    { what: 'colour after an upper-case 0X', fields: { colour: '0X40FF40' }, colour: KEPT },
    { what: 'colour negative', fields: { colour: '-5' }, colour: KEPT },
    { what: 'colour with a trailing unit', fields: { colour: '255px' }, colour: KEPT },
    { what: 'colour after a blank', fields: { colour: ' 255' }, colour: KEPT },
    { what: 'colour with a bad hexadecimal digit', fields: { colour: '0x1G' }, colour: KEPT },
    { what: 'colour "0x" alone', fields: { colour: '0x' }, colour: KEPT },
  ];
  for (const c of cases) {
    const f = { kind: 's', x: 960, y: 540, scale: 100, alpha: 100, w, h: hh, name: 'N', ...c.fields };
    // A colour known beforehand, for the cases that keep it.
    if (c.colour !== undefined) await frame(line({ ...f, colour: BEFORE }));
    assert.equal((await frame(line(f))).value, 1, c.what);
    const [e] = shown(await pool());
    if (c.colour !== undefined) assert.equal(e.name.color, c.colour === KEPT ? BEFORE : c.colour, c.what);
    const x = c.x ?? f.x, y = c.y ?? f.y, k = c.scale ?? 1, bw = c.w ?? w;
    // A subtitle's point is the middle of its bottom edge.
    assertClose(e.root.x, x - k * bw / 2, `${c.what}: left`);
    assertClose(e.root.y, y - k * hh, `${c.what}: top`);
    assertClose(e.root.width, k * bw, `${c.what}: width`);
    assertClose(e.root.height, k * hh, `${c.what}: height`);
    assertClose(e.root.alpha, c.alpha ?? 1, `${c.what}: alpha`, 0.01);
    await frame('');
  }
});

test('the same bubble sent twice changes nothing; a changed field changes only itself', async () => {
  const bubble = { x: 700, y: 600, w: 260, h: 86, nh: 22, name: 'Vera', colour: 0xff4040, text: 'Twice the same' };
  assert.equal((await frame(line(bubble))).value, 1);
  const first = await pool();
  const firstShot = await h.shot('same-bubble-first');
  assert.equal((await frame(line(bubble))).value, 1);
  assert.deepEqual(await pool(), first);
  const secondShot = await h.shot('same-bubble-second');
  assert.ok(firstShot.pixels.equals(secondShot.pixels), 'the second frame changed pixels');

  // The speaker's colour goes to the name only, in either number form; a
  // colour that does not read keeps the last one.
  const [e] = shown(first);
  assert.equal(e.name.text, 'Vera');
  assert.equal(e.name.color, 0xff4040);
  assert.equal(e.text.color, TEXT);
  for (const [colour, expected] of [['0x40FF40', 0x40ff40], ['4210943', 0x4040ff], ['blue', 0x4040ff],
                                    ['0x', 0x4040ff], ['4294967295', 0xffffff]]) {
    await frame(line({ ...bubble, colour }));
    const [c] = shown(await pool());
    assert.equal(c.name.color, expected, `colour ${colour}`);
    assert.equal(c.text.color, TEXT, `colour ${colour}`);
  }

  // A new text keeps the box where it was; an empty name hides the name.
  await frame(line({ ...bubble, text: 'Now another text' }));
  const [t] = shown(await pool());
  assert.equal(t.text.text, 'Now another text');
  const box = (r) => [r.x, r.y, r.width, r.height];
  assert.deepEqual(box(t.root), box(e.root));
  await frame(line({ ...bubble, name: '' }));
  const [n] = shown(await pool());
  assert.equal(n.name.visible, false);
  await frame('');
});

test('a bubble stands on its tail; a subtitle box has none', async () => {
  const b = { kind: 'b', x: 500, y: 700, w: 300, h: 100, nh: 22, name: 'Ada', colour: 0xff0000, text: 'Over here' };
  const s = { kind: 's', x: 1300, y: 900, w: 400, h: 60, text: 'A subtitle' };
  assert.equal((await frame([line(b), line(s)].join('\n'))).value, 2);

  const [bubble, subtitle] = shown(await pool());
  assert.equal(bubble.tail.visible, true);
  assert.equal(subtitle.tail.visible, false);
  // The box of a bubble ends TAIL above its point, the tail's tip at it.
  assertClose(bubble.background.y + bubble.background.height, b.y - TAIL, 'bubble box bottom');
  assertClose(bubble.root.y + bubble.root.height, b.y, 'bubble tip');
  assertClose(subtitle.background.y + subtitle.background.height, s.y, 'subtitle box bottom');

  const shot = await h.shot('bubble-and-subtitle');
  // The box, in its middle.
  assertColour(shot, b.x, b.y - TAIL - b.h / 2, BOX, 'bubble box');
  // The tail: filled down to near its tip, narrowing, nothing beside it.
  assertColour(shot, b.x, b.y - 4, BOX, 'tail near its tip');
  assertColour(shot, b.x, b.y - 10, BOX, 'tail near the box');
  assertColour(shot, b.x + 8, b.y - 3, GREY, 'beside the tail');
  assertColour(shot, b.x - 8, b.y - 3, GREY, 'beside the tail');
  assertColour(shot, b.x, b.y + 3, GREY, 'below the tip');
  assertColour(shot, b.x - 60, b.y - 6, GREY, 'beside the tail, under the box');
  // The box's sides.
  assertColour(shot, b.x - b.w / 2 + 3, b.y - TAIL - 40, BOX, 'bubble left edge inside');
  assertColour(shot, b.x - b.w / 2 - 3, b.y - TAIL - 40, GREY, 'bubble left edge outside');
  assertColour(shot, b.x + b.w / 2 - 3, b.y - TAIL - 40, BOX, 'bubble right edge inside');
  assertColour(shot, b.x + b.w / 2 + 3, b.y - TAIL - 40, GREY, 'bubble right edge outside');
  assertColour(shot, b.x, b.y - TAIL - b.h - 3, GREY, 'above the bubble');

  // The subtitle box stands on its point with nothing below it.
  assertColour(shot, s.x, s.y - 5, BOX, 'subtitle box above its point');
  assertColour(shot, s.x, s.y + 3, GREY, 'below the subtitle box');
  assertColour(shot, s.x - s.w / 2 + 3, s.y - 30, BOX, 'subtitle left edge inside');
  assertColour(shot, s.x - s.w / 2 - 3, s.y - 30, GREY, 'subtitle left edge outside');
  assertColour(shot, s.x, s.y - s.h - 3, GREY, 'above the subtitle box');

  // The text is drawn in the movie's text colour, the name in the speaker's.
  const textArea = shot.colours(b.x - b.w / 2 + 10, b.y - TAIL - b.h + 10 + b.nh, 100, 24);
  assert.ok([...textArea].some((c) => near(c, TEXT, 12)), 'no text-coloured pixel in the bubble text');
  const nameArea = shot.colours(b.x - b.w / 2 + 10, b.y - TAIL - b.h + 10, 40, b.nh);
  assert.ok([...nameArea].some((c) => (c >> 16) > 200 && ((c >> 8) & 0xff) < 60 && (c & 0xff) < 60),
            'no red pixel in the bubble name');
  const subtitleText = shot.colours(s.x - s.w / 2 + 10, s.y - s.h + 10, 100, 24);
  assert.ok([...subtitleText].some((c) => near(c, TEXT, 12)), 'no text-coloured pixel in the subtitle text');
  await frame('');
});

test('scale and alpha reach the drawn box', async () => {
  const s = { kind: 's', x: 960, y: 800, w: 200, h: 60, scale: 200, alpha: 50 };
  await frame(line(s));
  const shot = await h.shot('scaled-translucent-subtitle');
  const translucent = blend(0x000000, 0.68 * 0.5, GREY);
  // Twice the size: the box reaches 200 pixels either side and 120 up.
  assertColour(shot, s.x - 190, s.y - 60, translucent, 'left part of the doubled box');
  assertColour(shot, s.x + 190, s.y - 60, translucent, 'right part of the doubled box');
  assertColour(shot, s.x, s.y - 115, translucent, 'top part of the doubled box');
  assertColour(shot, s.x - 210, s.y - 60, GREY, 'left of the doubled box');
  assertColour(shot, s.x, s.y - 125, GREY, 'above the doubled box');
  await frame('');
});

test('the name and text fields inside the box, and the smallest box the background keeps', async () => {
  // Name height clamped to 0..400; the background never narrower or lower
  // than twice its padding, whatever the box's size.
  const cases = [
    { what: 'bubble with a name', kind: 'b', w: 300, h: 100, nh: 22 },
    { what: 'subtitle without a name', kind: 's', w: 400, h: 60, nh: 0 },
    { what: 'name height below 0', kind: 's', w: 400, h: 60, nh: -30, nhUsed: 0 },
    { what: 'name height above 400', kind: 's', w: 600, h: 500, nh: 900, nhUsed: 400 },
    { what: 'box smaller than its padding', kind: 's', w: 10, h: 8, nh: 0, bw: 20, bh: 20 },
  ];
  for (const c of cases) {
    const x = 900, y = 800;
    assert.equal((await frame(line({ kind: c.kind, x, y, w: c.w, h: c.h, nh: c.nh, name: 'N', text: 'T' }))).value, 1,
                 c.what);
    const [e] = shown(await pool());
    const nh = c.nhUsed ?? c.nh;
    const top = y - (c.kind === 'b' ? TAIL : 0) - c.h;
    const left = x - c.w / 2;
    const box = (r) => [r.x, r.y, r.width, r.height];
    const close = (got, want, what) =>
      assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 0.5), `${c.what}: ${what} ${got}, expected ${want}`);
    close(box(e.background), [left, top, c.bw ?? c.w, c.bh ?? c.h], 'background');
    if (c.w > 20) {
      close(box(e.name), [left + 10, top + 10, c.w - 20, nh + 2], 'name field');
      close(box(e.text), [left + 10, top + 10 + nh, c.w - 20, c.h - 20 - nh + 2], 'text field');
    }
    assert.deepEqual([e.name.font, e.name.size, e.name.align, e.name.multiline, e.name.wordWrap],
                     ['DejaVu Sans Bold', 17, 'left', false, false], c.what);
    assert.deepEqual([e.text.font, e.text.size, e.text.align, e.text.multiline, e.text.wordWrap],
                     ['DejaVu Sans', 20, 'left', true, false], c.what);
    assert.ok([e.name, e.text].every((t) => t.embedFonts && !t.selectable), c.what);
    await frame('');
  }
});

test('a bubble of four lines joined with CR draws each line in its own band', async () => {
  // The runtime's layout of four lines: 4 x 23.4 + 24 high, no name.
  const b = { kind: 'b', x: 960, y: 700, w: 364, h: 118, nh: 0,
              text: ['First line of four', 'Second line of four', 'Third line of four', 'Fourth line of four'].join('\r') };
  assert.equal((await frame(line(b))).value, 1);
  const [e] = shown(await pool());
  assert.equal(e.text.text.split('\r').length, 4, JSON.stringify(e.text.text));
  const shot = await h.shot('four-line-bubble');
  const top = b.y - TAIL - b.h + 10;
  for (let i = 0; i < 4; i++) {
    // The band of line i, a little inside its 23.4 pixels.
    const band = shot.colours(b.x - b.w / 2 + 10, top + i * 23.4 + 4, 150, 15);
    assert.ok([...band].some((c) => near(c, TEXT, 12)), `no ink in the band of line ${i + 1}`);
  }
  // And none below the fourth.
  const below = shot.colours(b.x - b.w / 2 + 10, top + 4 * 23.4 + 2, 150, 6);
  assert.ok(![...below].some((c) => near(c, TEXT, 40)), 'ink below the fourth line');
  await frame('');
});

// Last: it breaks a pool entry of the movie (and puts it back).
test('a frame that fails midway leaves nothing it drew on screen after the next frame', async () => {
  await frame('');
  // The third pool entry's text field gone: showing a line in it raises a
  // script error after the first two lines are drawn.
  const broken = 'root.0.pool.2.textField';
  const set = await h.set('speech', broken, null);
  assert.ok(set.ok, set.error);
  try {
    const three = [line({ x: 400, text: 'one' }), line({ x: 960, text: 'two' }), line({ x: 1500, text: 'three' })];
    const failed = await frame(three.join('\n'));
    assert.deepEqual([failed.type, failed.value], ['int', -1]);
    assert.deepEqual(await h.get('speech', 'root.speech_error').then((r) => r.value), 'error 1009');
    assert.deepEqual(shown(await pool()).map((e) => e.text.text), ['one', 'two']);

    // The next frame hides what the failed one drew.
    assert.equal((await frame('')).value, 0);
    assert.deepEqual(shown(await pool()).map((e) => e.text.text), []);
    const shot = await h.shot('after-a-failed-frame');
    for (const x of [400, 960]) assertColour(shot, x - 50, 540 - 5, GREY, `the box at ${x}`);

    // A frame of one line after it shows one line.
    assert.equal((await frame(line({ x: 400, text: 'alone' }))).value, 1);
    assert.deepEqual(shown(await pool()).map((e) => e.text.text), ['alone']);
  } finally {
    const back = await h.restore('speech', broken);
    assert.ok(back.ok, back.error);
  }
  assert.equal((await frame([line({ x: 400 }), line({ x: 960 }), line({ x: 1500, text: 'three' })].join('\n'))).value, 3);
  await frame('');
});
