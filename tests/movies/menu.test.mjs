// The menu movie in the player, driven as the game drives it: "root.orvix_set"
// with eight arguments and "root.orvix_hide", then its pixels read back at
// stage points computed from the view's layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, blend, near, hex, inkedColumns } from './lib/player.mjs';

// The view's layout in its own units, and how it reaches the stage: scaled by
// SCALE around (X, Y).
const X = 72, Y = 72, W = 450, BANNER_H = 100, SUB_H = 38, ROW_H = 38, SCALE = 1.5;
const BANNER = 0x1b4f8a, HIGHLIGHT = 0xf0f0f0, TEXT = 0xf0f0f0, TEXT_DARK = 0x101010, SUB_TEXT = 0x8fb4e0;
// What the harness shows behind the movie, and a row drawn over it.
const STAGE = 0x808080;
const ROW = blend(0x000000, 0.6, STAGE);

const stage = (lx, ly) => [X + (lx - X) * SCALE, Y + (ly - Y) * SCALE];
const rowTop = (i) => Y + BANNER_H + SUB_H + ROW_H * i;

let h;

// orvix_set as the game calls it; the last two arguments default to null,
// as the runtime sends them when it has no translation.
async function set({ title = 'Free Camera', search = null, counter = '', rows = '', selected = -1,
                     description = '', searchLabel = null, noMatches = null } = {}) {
  const r = await h.call('menu', 'root.orvix_set', title, search, counter, rows, { int: selected }, description,
                         searchLabel, noMatches);
  assert.deepEqual(r, { ok: true, type: 'boolean', value: true }, JSON.stringify(r));
}

function rgbAt(shot, lx, ly) {
  const [x, y] = stage(lx, ly);
  return shot.rgb(x, y);
}

function expectColour(shot, lx, ly, want, what) {
  const got = rgbAt(shot, lx, ly);
  assert.ok(near(got, want), `${what}: local (${lx}, ${ly}) is ${hex(got)}, expected ${hex(want)} (${shot.path})`);
}

// The view's text fields in creation order: title, search, counter, ten
// (label, value) pairs, description.
async function fields() {
  const all = (await h.tree('menu')).filter((e) => e.type === 'flash.text::TextField' && e.path.startsWith('0.'));
  assert.equal(all.length, 24);
  return {
    title: all[0], search: all[1], counter: all[2],
    labels: [...Array(10).keys()].map((i) => all[3 + 2 * i]),
    values: [...Array(10).keys()].map((i) => all[4 + 2 * i]),
    description: all[23],
  };
}

async function view() {
  return (await h.tree('menu')).find((e) => e.path === '0');
}

// Whether anything was drawn inside a field's bounds, above the local y
// bottom if given, other than what lies under it: tells a drawn glyph from a
// character the fonts lack.
function inked(shot, field, under, bottom = Infinity) {
  const end = Math.min(field.y + field.height, stage(X, bottom)[1]);
  const colours = shot.colours(field.x + 2, field.y + 2, field.width - 4, end - field.y - 4);
  return [...colours].some((c) => !near(c, under, 8));
}

const rowsText = (n, prefix = 'Row') => [...Array(n).keys()].map((i) => `a\t${prefix} ${i}\t${i}`).join('\n');

before(async () => {
  h = await openHarness('menu');
  await h.load('menu', 'menu.player.swf');
});

after(async () => {
  await h?.close();
});

test('start-up puts both functions on the root itself and keeps the view hidden', async () => {
  for (const name of ['orvix_set', 'orvix_hide']) {
    assert.deepEqual(await h.get('menu', `root.${name}`), { ok: true, type: 'function' });
    // A property of the root object, not one found through its class.
    assert.deepEqual(await h.call('menu', 'root.hasOwnProperty', name), { ok: true, type: 'boolean', value: true });
  }
  assert.equal((await view()).type, 'MenuView');
  assert.equal((await view()).visible, false);
  const shot = await h.shot('start');
  expectColour(shot, X + 4, Y + 4, STAGE, 'nothing drawn before the first call');
});

test('a full menu: banner, search line, checkboxes, link mark, value and description', async () => {
  await set({
    title: 'Free Camera', search: 'sp', counter: '2/9',
    rows: '0\tFreeze player\n1\tHide HUD\ns\tKeys\na\tSpeed\t1.5',
    selected: 1, description: 'What the highlighted row does.', searchLabel: 'Search:',
  });
  const shot = await h.shot('full');
  const f = await fields();
  assert.equal((await view()).visible, true);

  expectColour(shot, X + 4, Y + 4, BANNER, 'banner');
  expectColour(shot, X + W - 4, Y + BANNER_H - 4, BANNER, 'banner corner');
  assert.equal(f.title.text, 'Free Camera');
  assert.ok(inked(shot, f.title, BANNER), 'the bold title is drawn');
  expectColour(shot, X + 4, Y + BANNER_H + 4, 0x000000, 'search bar');
  assert.equal(f.search.text, 'Search: sp_');
  assert.equal(f.search.color, SUB_TEXT);
  assert.equal(f.counter.text, '2/9');

  expectColour(shot, X + 4, rowTop(0) + 4, ROW, 'row 0 background');
  expectColour(shot, X + 4, rowTop(1) + 4, HIGHLIGHT, 'selected row');
  expectColour(shot, X + 4, rowTop(2) + 4, ROW, 'row 2 background');
  expectColour(shot, X + 4, rowTop(3) + 4, ROW, 'row 3 background');
  assert.deepEqual(f.labels.slice(0, 4).map((l) => [l.text, l.color]),
                   [['Freeze player', TEXT], ['Hide HUD', TEXT_DARK], ['Keys', TEXT], ['Speed', TEXT]]);
  assert.deepEqual(f.values.slice(0, 4).map((v) => v.text), ['', '', '\u203a', '1.5']);
  assert.ok(inked(shot, f.values[2], ROW), 'the link mark is drawn with the embedded font');
  assert.ok(f.labels.slice(4).every((l) => !l.visible) && f.values.slice(4).every((v) => !v.visible));

  // Description: separator, then the box behind the field, as tall as the
  // field made itself plus 14.
  const top = rowTop(4) + 4;
  expectColour(shot, X + 4, top + 2, BANNER, 'separator');
  assert.equal(f.description.visible, true);
  assert.equal(f.description.text, 'What the highlighted row does.');
  const height = f.description.height / SCALE;
  expectColour(shot, X + 4, top + 6, ROW, 'description box top');
  expectColour(shot, X + 4, top + 4 + height + 14 - 2, ROW, 'description box bottom');
  expectColour(shot, X + 4, top + 4 + height + 14 + 2, STAGE, 'below the description box');
});

test('checkboxes: square in the row colour, inner square by selection, tick for kind 1', async () => {
  for (const selected of [-1, 0, 1]) {
    await set({ rows: '0\tOff\n1\tOn', selected });
    const shot = await h.shot(`checkboxes-selected-${selected}`);
    for (const [i, ticked] of [[0, false], [1, true]]) {
      const sel = i === selected;
      const t = rowTop(i);
      const what = `row ${i} with row ${selected} selected`;
      expectColour(shot, 491, t + 19, sel ? TEXT_DARK : TEXT, `${what}: outer square`);
      expectColour(shot, 493.5, t + 19, sel ? 0xf0f0f0 : 0x202020, `${what}: inner square`);
      expectColour(shot, 500, t + 19, ticked ? (sel ? TEXT_DARK : TEXT) : (sel ? 0xf0f0f0 : 0x202020),
                   `${what}: middle`);
      expectColour(shot, 486, t + 19, sel ? HIGHLIGHT : ROW, `${what}: left of the box`);
    }
  }
});

test('twelve rows draw ten, and the counter shows what was sent', async () => {
  await set({ rows: rowsText(12), counter: '12 of 12', selected: 11 });
  const shot = await h.shot('twelve-rows');
  const f = await fields();
  assert.deepEqual(f.labels.map((l) => l.visible ? l.text : null), [...Array(10).keys()].map((i) => `Row ${i}`));
  assert.deepEqual(f.values.map((v) => v.text), [...Array(10).keys()].map(String));
  assert.equal(f.counter.text, '12 of 12');
  expectColour(shot, X + 4, rowTop(9) + 4, ROW, 'tenth row');
  expectColour(shot, X + 4, rowTop(10) + 4, STAGE, 'nothing after the tenth row');
  expectColour(shot, X + 4, rowTop(11) + 4, STAGE, 'nothing for the twelfth row');
});

test('the selected index highlights its row only while that row is drawn', async () => {
  const cases = [
    { selected: -1, rows: 3, lit: null },
    { selected: 0, rows: 3, lit: 0 },
    { selected: 9, rows: 12, lit: 9 },
    { selected: 10, rows: 10, lit: null },
    { selected: 10, rows: 12, lit: null },
    { selected: 3, rows: 3, lit: null },
  ];
  for (const c of cases) {
    await set({ rows: rowsText(c.rows), selected: c.selected });
    const shot = await h.shot(`selected-${c.selected}-of-${c.rows}`);
    const f = await fields();
    for (let i = 0; i < Math.min(c.rows, 10); i++) {
      const lit = i === c.lit;
      expectColour(shot, X + 4, rowTop(i) + 4, lit ? HIGHLIGHT : ROW, `row ${i}, selected ${c.selected} of ${c.rows}`);
      assert.equal(f.labels[i].color, lit ? TEXT_DARK : TEXT);
      assert.equal(f.values[i].color, lit ? TEXT_DARK : TEXT);
    }
  }
});

test('the search line: empty without a search, label, blank, text and cursor with one', async () => {
  const cases = [
    { search: null, searchLabel: null, shown: '' },
    { search: null, searchLabel: 'Suche:', shown: '' },
    { search: '', searchLabel: null, shown: 'Search: _' },
    { search: '', searchLabel: 'Suche:', shown: 'Suche: _' },
    { search: 'fov', searchLabel: null, shown: 'Search: fov_' },
  ];
  for (const c of cases) {
    await set({ rows: rowsText(2), search: c.search, searchLabel: c.searchLabel });
    assert.equal((await fields()).search.text, c.shown, JSON.stringify(c));
  }
  const shot = await h.shot('search');
  expectColour(shot, X + 4, Y + BANNER_H + 4, 0x000000, 'search bar');
});

test('no rows: one no-matches row in place of the rows', async () => {
  for (const noMatches of [null, 'Keine Treffer']) {
    await set({ rows: '', noMatches, selected: 0, description: '' });
    const shot = await h.shot(`no-rows-${noMatches ? 'translated' : 'default'}`);
    const f = await fields();
    assert.equal(f.labels[0].visible, true);
    assert.equal(f.labels[0].text, noMatches ?? 'No matches');
    assert.equal(f.labels[0].color, TEXT);
    assert.deepEqual([...f.labels.slice(1), ...f.values].filter((x) => x.visible), []);
    expectColour(shot, X + 4, rowTop(0) + 4, ROW, 'no-matches row');
    expectColour(shot, X + W - 4, rowTop(0) + ROW_H - 4, ROW, 'no-matches row, far corner');
    expectColour(shot, X + 4, rowTop(1) + 4, STAGE, 'below the no-matches row');
    assert.equal(f.description.visible, false);
  }
});

test('the description box grows with its text and is left out when there is none', async () => {
  const long = 'A longer text about the row, so long that it has to wrap onto several lines of the box. '.repeat(3);
  const heights = [];
  for (const [label, description] of [['short', 'One line.'], ['long', long]]) {
    await set({ rows: rowsText(2), description });
    const shot = await h.shot(`description-${label}`);
    const f = await fields();
    const top = rowTop(2) + 4;
    const height = f.description.height / SCALE;
    heights.push(height);
    expectColour(shot, X + 4, top + 2, BANNER, `${label}: separator`);
    expectColour(shot, X + 4, top + 4 + height + 14 - 2, ROW, `${label}: box bottom`);
    expectColour(shot, X + 4, top + 4 + height + 14 + 2, STAGE, `${label}: below the box`);
    assert.ok(inked(shot, f.description, ROW), `${label}: the text is drawn`);
  }
  assert.ok(heights[1] > heights[0] * 2, `heights ${heights}`);
  for (const description of ['', null]) {
    await set({ rows: rowsText(2), description });
    const shot = await h.shot(`description-${description === null ? 'null' : 'empty'}`);
    assert.equal((await fields()).description.visible, false);
    expectColour(shot, X + 4, rowTop(2) + 6, STAGE, 'no separator without a description');
  }
});

test('badly formed rows draw with empty fields', async () => {
  await set({ rows: 'a\n\t\n0\n1\tOnly a label\ns', selected: -1 });
  const f = await fields();
  assert.deepEqual(f.labels.slice(0, 5).map((l) => [l.visible, l.text]),
                   [[true, ''], [true, ''], [true, ''], [true, 'Only a label'], [true, '']]);
  assert.deepEqual(f.values.slice(0, 5).map((v) => v.text), ['', '', '', '', '\u203a']);
  const shot = await h.shot('bad-rows');
  expectColour(shot, 500, rowTop(2) + 19, 0x202020, 'a kind-0 row without a label still has its box');
  expectColour(shot, 500, rowTop(3) + 19, TEXT, 'the ticked box of a row without a value');
});

test('characters the embedded fonts hold are drawn, others are not', async () => {
  await set({ rows: 'a\tЖурнал камеры\na\tTiếng Việt\na\t中文字幕' });
  const shot = await h.shot('glyphs');
  const f = await fields();
  assert.ok(inked(shot, f.labels[0], ROW, rowTop(1)), 'Cyrillic is drawn');
  assert.ok(inked(shot, f.labels[1], ROW, rowTop(2)), 'Vietnamese is drawn');
  assert.ok(!inked(shot, f.labels[2], ROW, rowTop(3)), 'CJK, which the menu fonts leave out, is not drawn');
});

test('orvix_hide hides the view and the next orvix_set shows it again', async () => {
  await set({ rows: rowsText(1) });
  assert.deepEqual(await h.call('menu', 'root.orvix_hide'), { ok: true, type: 'boolean', value: true });
  let shot = await h.shot('hidden');
  assert.equal((await view()).visible, false);
  expectColour(shot, X + 4, Y + 4, STAGE, 'hidden banner');
  expectColour(shot, X + 4, rowTop(0) + 4, STAGE, 'hidden row');
  await set({ rows: rowsText(1) });
  shot = await h.shot('shown-again');
  expectColour(shot, X + 4, Y + 4, BANNER, 'banner after showing again');
});

test('a call without the two optional texts uses the English defaults', async () => {
  const six = await h.call('menu', 'root.orvix_set', 'T', '', '0/0', '', { int: -1 }, '');
  assert.deepEqual(six, { ok: true, type: 'boolean', value: true });
  const f = await fields();
  assert.equal(f.search.text, 'Search: _');
  assert.equal(f.labels[0].text, 'No matches');
});

// Where each field lies, in the view's units, and how it is set up.
function expectBox(field, [lx, ly, w, h], what) {
  const [x, y] = stage(lx, ly);
  const got = [field.x, field.y, field.width, field.height];
  const want = [x, y, w * SCALE, h === null ? field.height : h * SCALE];
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 0.5), `${what}: ${got}, expected ${want}`);
}

test('every field in its place, with its font, size, alignment and flags', async () => {
  await set({ search: 'x', counter: '1/4', rows: '0\tA\n1\tB\ns\tC\na\tD\tv', selected: 1, description: 'About.' });
  const f = await fields();
  expectBox(f.title, [X, Y + 25, W, 54], 'title');
  expectBox(f.search, [84, Y + BANNER_H + 8, 336, 38], 'search');
  expectBox(f.counter, [420, Y + BANNER_H + 8, 90, 38], 'counter');
  for (let i = 0; i < 4; i++) {
    expectBox(f.labels[i], [84, rowTop(i) + 7, 276, 38], `label ${i}`);
    expectBox(f.values[i], [320, rowTop(i) + 7, 190, 38], `value ${i}`);
  }
  // The description's height is the one it gave itself.
  expectBox(f.description, [84, rowTop(4) + 4 + 10, 426, null], 'description');

  const setUp = (x) => [x.font, x.size, x.align];
  assert.deepEqual(setUp(f.title), ['DejaVu Sans Bold', 40, 'center']);
  assert.deepEqual(setUp(f.search), ['DejaVu Sans', 18, 'left']);
  assert.deepEqual(setUp(f.counter), ['DejaVu Sans', 18, 'right']);
  assert.equal(f.counter.color, SUB_TEXT);
  assert.equal(f.title.color, TEXT);
  for (let i = 0; i < 10; i++) {
    assert.deepEqual(setUp(f.labels[i]), ['DejaVu Sans', 19, 'left'], `label ${i}`);
    assert.deepEqual(setUp(f.values[i]), ['DejaVu Sans', 19, 'right'], `value ${i}`);
  }
  assert.deepEqual(setUp(f.description), ['DejaVu Sans', 17, 'left']);
  assert.deepEqual([f.description.wordWrap, f.description.multiline, f.description.color], [true, true, TEXT]);
  const all = [f.title, f.search, f.counter, ...f.labels, ...f.values, f.description];
  assert.ok(all.every((x) => x.embedFonts && !x.selectable), 'every field embedded and not selectable');

  // Without rows the first label spans the row for the no-matches text.
  await set({ rows: '' });
  expectBox((await fields()).labels[0], [84, rowTop(0) + 7, 426, 38], 'no-matches label');
});

// Where a row's label and value draw their glyphs on their own (each shot
// with the other hidden), in stage columns.
async function inkOf(f, i, name) {
  const [x0, y0] = stage(X + 1, rowTop(i) + 4);
  const [x1, y1] = stage(X + W - 1, rowTop(i) + ROW_H - 4);
  const labelShot = await h.shotWithout('menu', f.values[i], `${name}-label`);
  const valueShot = await h.shotWithout('menu', f.labels[i], `${name}-value`);
  return {
    label: inkedColumns(labelShot, x0, y0, x1 - x0, y1 - y0, ROW),
    value: inkedColumns(valueShot, x0, y0, x1 - x0, y1 - y0, ROW),
  };
}

// The smallest size a value is drawn at: 70 % of 19, made whole.
const SMALLEST = 14;

test('a value that would run into its label is drawn smaller, then cut, and never touches it', async () => {
  const cases = [
    // Fits where it is: the field as laid out, the value as sent.
    { label: 'Move Speed', value: '8.0 m/s', size: 19, text: '8.0 m/s', box: [320, 190] },
    // Wider than its field but clear of a short label: it takes the room
    // left of the field at its full size.
    { label: 'Hide HUD', value: 'LB + RB + X + Y + Start', size: 19, text: 'LB + RB + X + Y + Start' },
    // Into a long label: smaller, still whole.
    { label: 'Controller Toggle Combo', value: 'L1 + D-Pad Up / LB + Up', smaller: true,
      text: 'L1 + D-Pad Up / LB + Up' },
    // Too long even at 70 %: cut with an ellipsis.
    { label: 'Controller Toggle Combo', value: 'R1 + D-Pad Down / RB + Down', size: SMALLEST, cut: true },
    // A label that fills its whole field, and a value that is one long word.
    { label: 'An unusually long label that its field cuts off', value: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
      size: SMALLEST, cut: true },
  ];
  for (const [n, c] of cases.entries()) {
    await set({ rows: `a\t${c.label}\t${c.value}`, selected: -1 });
    const f = await fields();
    const value = f.values[0];
    const what = `${c.label} / ${c.value}: ${value.text} at ${value.size}`;
    if (c.size !== undefined) assert.ok(Math.abs(value.size - c.size) < 0.01, what);
    if (c.smaller) assert.ok(value.size < 19 && value.size >= SMALLEST, what);
    if (c.text !== undefined) assert.equal(value.text, c.text, what);
    if (c.cut) {
      assert.ok(value.text.endsWith('\u2026') && value.text.length > 1, what);
      assert.ok(c.value.startsWith(value.text.slice(0, -1).trimEnd()), what);
    }
    if (c.box) {
      const [x, w] = c.box;
      assert.ok(Math.abs(value.x - stage(x, 0)[0]) <= 0.5 && Math.abs(value.width - w * SCALE) <= 0.5, what);
    }
    // At least the movie's gap of 8 units between their glyphs.
    const ink = await inkOf(f, 0, `apart-${n}`);
    assert.ok(ink.label.length > 0 && ink.value.length > 0, `${what}: both are drawn`);
    const gap = Math.min(...ink.value) - Math.max(...ink.label);
    assert.ok(gap >= 8 * SCALE, `${what}: the label's ink ends at ${Math.max(...ink.label)}, the value's begins at ` +
                        `${Math.min(...ink.value)}`);
    // The value ends where the row's values end.
    assert.ok(Math.max(...ink.value) <= stage(510, 0)[0], what);
  }
  // The next update draws a short value at its full size in its own field.
  await set({ rows: 'a\tController Toggle Combo\tLB+R3', selected: -1 });
  const f = await fields();
  assert.deepEqual([f.values[0].text, f.values[0].size], ['LB+R3', 19]);
  expectBox(f.values[0], [320, rowTop(0) + 7, 190, 38], 'value field back in its place');
});
