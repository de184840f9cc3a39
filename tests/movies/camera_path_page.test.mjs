// The Camera Path page as the library really sends it: orvix_menu_capture
// (run first by run.mjs) also opens the mod's second menu on a path of two
// nodes and records what its root received. Here those arguments are played
// in the real menu movie, and the rows, their values, checkboxes and link
// marks, the lit row and the description are read back from the stage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './lib/player.mjs';
import { X, Y, BANNER, HIGHLIGHT, TEXT, TEXT_DARK, ROW, INNER_SELECTED, INNER, SCALE, rowTop, captured,
         fields as viewFields, expectColour } from './lib/menu_view.mjs';

// The page over a path of two nodes 10 m apart, every timing at its default:
// label, kind ('a' value, '0'/'1' checkbox, 's' link) and value text.
const PAGE = [
  ['Add Node', 'a', ''],
  ['Remove Last Node', 'a', ''],
  ['Clear Path', 'a', ''],
  ['Play Path', 'a', 'Stopped'],
  ['Stop Path', 'a', ''],
  ['Pause / Resume Path', 'a', ''],
  ['Nodes', 'a', '2 / 64'],
  ['Path Length', 'a', '10.0 m'],
  ['Duration', 'a', '5.0 s'],
  ['Timing', 'a', 'Per Segment'],
  ['Segment Duration', 'a', '3 s'],
  ['Path Speed', 'a', '3 m/s'],
  ['Ease In & Out', '1', ''],
  ['Loop', '0', ''],
  ['Save Path', 's', ''],
  ['Load Path', 's', ''],
  ['Save View', 's', ''],
  ['Go to View', 's', ''],
];

const VIEWS = {
  opened: { first: 0, selected: 0, counter: '1/18',
            description: "Adds the camera's pose (position, angles, FOV) as the path's next node." },
  play: { first: 0, selected: 3, counter: '4/18',
          description: 'Plays the path from its first node; flight input waits until it ends or stops.' },
  last_row: { first: 8, selected: 9, counter: '18/18',
              description: 'Goes back to a saved view (switches the camera on there).' },
};

const views = captured('path_views');

let h;

before(async () => {
  h = await openHarness('camera-path-page');
  await h.load('menu', 'menu.player.swf');
});

after(async () => {
  await h?.close();
});

const fields = () => viewFields(h);

test('the capture holds the Camera Path page as the library sent it', () => {
  assert.deepEqual(views.map((v) => v.name), Object.keys(VIEWS));
  for (const v of views) {
    const want = VIEWS[v.name];
    const rows = PAGE.slice(want.first, want.first + 10).map(([label, kind, value]) => `${kind}\t${label}\t${value}`);
    assert.deepEqual(v.args, ['Camera Path', null, want.counter, rows.join('\n'), { int: want.selected },
                              want.description, 'Search:', 'No matches'], v.name);
  }
});

for (const v of views) {
  test(`the real movie draws the captured "${v.name}" update of the Camera Path page`, async () => {
    const want = VIEWS[v.name];
    const r = await h.call('menu', 'root.orvix_set', ...v.args);
    assert.deepEqual(r, { ok: true, type: 'boolean', value: true }, JSON.stringify(r));
    const shot = await h.shot(`camera-path-${v.name}`);
    const f = await fields();

    expectColour(shot, X + 4, Y + 4, BANNER, 'banner');
    assert.equal(f.title.text, 'Camera Path');
    assert.equal(f.counter.text, want.counter);

    const window = PAGE.slice(want.first, want.first + 10);
    for (let i = 0; i < 10; i++) {
      const [label, kind, value] = window[i];
      const lit = i === want.selected;
      const t = rowTop(i);
      const what = `${v.name}, row ${i} (${label})`;
      const ink = lit ? TEXT_DARK : TEXT;
      expectColour(shot, X + 4, t + 4, lit ? HIGHLIGHT : ROW, `${what}: background`);
      assert.equal(f.labels[i].visible, true, what);
      assert.equal(f.labels[i].text, label, what);
      if (kind === 'a') {
        assert.equal(f.values[i].text, value, what);
      } else if (kind === 's') {
        // A link row shows its mark where a value would be.
        assert.equal(f.values[i].text, '\u203a', what);
      } else {
        assert.equal(f.values[i].text, '', what);
        const inner = lit ? INNER_SELECTED : INNER;
        expectColour(shot, 491, t + 19, ink, `${what}: box`);
        expectColour(shot, 500, t + 19, kind === '1' ? ink : inner, `${what}: tick`);
      }
    }

    // The description under the rows, on no more than two lines of its
    // 17-unit font.
    assert.equal(f.description.visible, true);
    assert.equal(f.description.text, want.description);
    assert.ok(f.description.height / SCALE < 3 * 17, `the description takes ${f.description.height / SCALE} units`);
  });
}
