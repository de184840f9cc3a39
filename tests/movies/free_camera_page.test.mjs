// The Free Camera page as the library really sends it: run.mjs first runs
// orvix_menu_capture, which opens the menu of the real mod in the simulated
// game and records the eight arguments of each "root.orvix_set" the menu
// movie's root received. Here the same arguments are played in the real menu
// movie, and the title, counter, rows and the selected row's highlight are
// read back from the stage's pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, near, hex, inkedColumns } from './lib/player.mjs';
import { X, Y, W, BANNER_H, SUB_H, ROW_H, SCALE, BANNER, HIGHLIGHT, TEXT, TEXT_DARK, SUB_TEXT, ROW, INNER_SELECTED,
         INNER, stage, rowTop, captured, fields as viewFields, expectColour } from './lib/menu_view.mjs';

// What the page shows with every setting at its default, row by row: label,
// kind and value text.
const PAGE = [
  ['Free Camera', '0', ''],
  ['Controller Toggle Combo', 'a', 'L1 + R3 / LB + R3 (Default)'],
  ['Freeze Player Controls', '1', ''],
  ['Follow Player Offset', '0', ''],
  ['Hide HUD', '0', ''],
  ['Mouse Look & Wheel Zoom', '1', ''],
  ['Invert Look Y', '0', ''],
  ['Move Speed', 'a', '8.0 m/s'],
  ['Slow Modifier (L1 / Alt)', 'a', '0.25x'],
  ['Turbo Modifier (R1 / Shift)', 'a', '3.5x'],
  ['Stick Look Sensitivity', 'a', '1.00x'],
  ['Mouse Look Sensitivity', 'a', '1.00x'],
  ['Smoothing / Damping', 'a', '35%'],
  ['Stick Deadzone', 'a', '15%'],
  ['Reset Roll & FOV', 'a', '0\u00b0 / 50\u00b0'],
  ['HUD Status Toasts', '1', ''],
];

// Each captured view: which rows its window holds and which one is lit.
const VIEWS = {
  opened: { first: 0, selected: 0, counter: '1/16',
            description: 'Mode: Dual 60-240 Hz Hooks. Toggle via F9 or LB+R3.' },
  move_speed: { first: 0, selected: 7, counter: '8/16',
                description: 'Base flight speed (Select to cycle 4 / 8 / 15 / 30 m/s).' },
  last_row: { first: 6, selected: 9, counter: '16/16',
              description: 'Show brief notifications when toggling Free Camera or modes.' },
};

const views = captured('views');

let h;

before(async () => {
  h = await openHarness('free-camera-page');
  await h.load('menu', 'menu.player.swf');
});

after(async () => {
  await h?.close();
});

const fields = () => viewFields(h);

// The colours inside a field's stage bounds, clipped to the local rows
// [top, bottom) of the view, a few pixels in from the edges.
function coloursIn(shot, field, top, bottom) {
  const y0 = Math.max(field.y, stage(X, top)[1]) + 2;
  const y1 = Math.min(field.y + field.height, stage(X, bottom)[1]) - 2;
  return [...shot.colours(field.x + 2, y0, field.width - 4, y1 - y0)];
}
const has = (colours, want, tolerance = 12) => colours.some((c) => near(c, want, tolerance));

test('the capture holds the page as the library sent it', () => {
  assert.deepEqual(views.map((v) => v.name), Object.keys(VIEWS));
  for (const v of views) {
    const want = VIEWS[v.name];
    const rows = PAGE.slice(want.first, want.first + 10).map(([label, kind, value]) => `${kind}\t${label}\t${value}`);
    assert.deepEqual(v.args, ['Free Camera', null, want.counter, rows.join('\n'), { int: want.selected },
                              want.description, 'Search:', 'No matches'], v.name);
  }
});

for (const v of views) {
  test(`the real movie draws the captured "${v.name}" update`, async () => {
    const want = VIEWS[v.name];
    const r = await h.call('menu', 'root.orvix_set', ...v.args);
    assert.deepEqual(r, { ok: true, type: 'boolean', value: true }, JSON.stringify(r));
    const shot = await h.shot(v.name);
    const f = await fields();

    // The title in bold on the banner.
    expectColour(shot, X + 4, Y + 4, BANNER, 'banner');
    assert.equal(f.title.text, 'Free Camera');
    const title = coloursIn(shot, f.title, Y, Y + BANNER_H);
    assert.ok(has(title, TEXT) && has(title, BANNER), `the title is drawn in ${hex(TEXT)} on the banner`);

    // No search field on this page; the counter on the search bar.
    assert.equal(f.search.text, '');
    assert.equal(f.counter.text, want.counter);
    const bar = Y + BANNER_H;
    const counter = coloursIn(shot, f.counter, bar, bar + SUB_H);
    assert.ok(has(counter, SUB_TEXT) && has(counter, 0x000000), `the counter is drawn in ${hex(SUB_TEXT)}`);
    const search = coloursIn(shot, f.search, bar, bar + SUB_H);
    assert.ok(search.every((c) => near(c, 0x000000)), 'nothing on the search line');

    // Ten rows, the selected one lit with its text dark, the others on the
    // translucent row colour with light text.
    const window = PAGE.slice(want.first, want.first + 10);
    for (let i = 0; i < 10; i++) {
      const [label, kind, value] = window[i];
      const lit = i === want.selected;
      const t = rowTop(i);
      const what = `${v.name}, row ${i} (${label})`;
      const ground = lit ? HIGHLIGHT : ROW;
      const ink = lit ? TEXT_DARK : TEXT;
      expectColour(shot, X + 4, t + 4, ground, `${what}: background`);
      expectColour(shot, X + W - 4, t + ROW_H - 4, ground, `${what}: far corner`);
      assert.equal(f.labels[i].visible, true, what);
      assert.equal(f.labels[i].text, label, what);
      const labelColours = coloursIn(shot, f.labels[i], t, t + ROW_H);
      assert.ok(has(labelColours, ink), `${what}: the label is drawn in ${hex(ink)}`);
      if (!lit) assert.ok(!has(labelColours, TEXT_DARK, 8), `${what}: no dark text on a row that is not lit`);
      if (kind === 'a') {
        // A value too long for the room beside its label is cut, with an
        // ellipsis after the part that is drawn.
        const shown = f.values[i].text;
        const cut = shown.endsWith('\u2026') && value.startsWith(shown.slice(0, -1).trimEnd());
        assert.ok(shown === value || cut, `${what}: ${shown}`);
        assert.ok(has(coloursIn(shot, f.values[i], t, t + ROW_H), ink), `${what}: the value is drawn`);
      } else {
        assert.equal(f.values[i].text, '', what);
        // The checkbox: the outer square in the text colour, the inner one
        // by selection, the tick for a row that is on.
        const inner = lit ? INNER_SELECTED : INNER;
        expectColour(shot, 491, t + 19, ink, `${what}: box`);
        expectColour(shot, 493.5, t + 19, inner, `${what}: inside the box`);
        expectColour(shot, 500, t + 19, kind === '1' ? ink : inner, `${what}: tick`);
      }
    }

    // The description under the rows.
    assert.equal(f.description.visible, true);
    assert.equal(f.description.text, want.description);
    const top = rowTop(10) + 4;
    expectColour(shot, X + 4, top + 2, BANNER, 'separator');
    assert.ok(has(coloursIn(shot, f.description, top + 4, top + 4 + f.description.height / SCALE + 14), TEXT),
              'the description is drawn');
  });
}

test('the combo row draws its long value apart from its label', async () => {
  const v = views.find((x) => x.name === 'opened');
  await h.call('menu', 'root.orvix_set', ...v.args);
  const f = await fields();
  const [label, value] = [f.labels[1], f.values[1]];
  assert.equal(label.text, 'Controller Toggle Combo');
  // Smaller than the label (at most down to 70 %), and cut: even so it does
  // not fit beside this label.
  assert.ok(value.size < 19 && value.size >= 19 * 0.7, `${value.size}`);
  assert.ok(value.text.endsWith('\u2026') && 'L1 + R3 / LB + R3 (Default)'.startsWith(value.text.slice(0, -1)),
            value.text);
  // Each drawn alone, the other hidden: the label's glyphs end at least the
  // movie's gap of 8 units before the value's begin.
  const [x0, y0] = stage(X + 1, rowTop(1) + 4);
  const [x1, y1] = stage(X + W - 1, rowTop(1) + ROW_H - 4);
  const labelInk = inkedColumns(await h.shotWithout('menu', value, 'combo-label'), x0, y0, x1 - x0, y1 - y0, ROW);
  const valueInk = inkedColumns(await h.shotWithout('menu', label, 'combo-value'), x0, y0, x1 - x0, y1 - y0, ROW);
  assert.ok(labelInk.length > 0 && valueInk.length > 0, 'both are drawn');
  const [labelEnd, valueStart] = [Math.max(...labelInk), Math.min(...valueInk)];
  assert.ok(valueStart - labelEnd >= 8 * SCALE,
            `the label's ink ends at x ${labelEnd}, the value's begins at x ${valueStart}`);
});
