// Opens the harness page in Debian's chromium and drives the harness movie.
//
//   const h = await openHarness('menu');          // one browser per test file
//   await h.load('menu', 'menu.player.swf');      // a product movie by file name
//   await h.call('menu', 'root.orvix_set', ...)   // -> { ok, type, value, error }
//   const shot = await h.shot('full-menu');       // screenshot saved as an artefact
//   shot.rgb(100, 100)                            // 0xRRGGBB at a stage point
//   await h.close();
//
// The movies come from ORVIX_MOVIES_DIR (the build's movies folder: the
// harness and the product movies' player copies); screenshots and the page's
// console go to ORVIX_MOVIE_ARTEFACTS, by default a folder beside it.
import { chromium } from 'playwright-core';
import { mkdtemp, mkdir, rm, writeFile, access } from 'node:fs/promises';
import { constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter, resolve } from 'node:path';
import { startServer } from './server.mjs';
import { decodePng } from './png.mjs';

export const STAGE_W = 1920;
export const STAGE_H = 1080;

export function moviesDir() {
  const dir = process.env.ORVIX_MOVIES_DIR;
  if (!dir) throw new Error('ORVIX_MOVIES_DIR is not set (the build folder holding harness.swf)');
  return resolve(dir);
}

export function artefactsDir() {
  return resolve(process.env.ORVIX_MOVIE_ARTEFACTS || join(moviesDir(), '..', 'movie-tests'));
}

async function executable(path) {
  try {
    await access(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

export async function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (await executable('/usr/bin/chromium')) return '/usr/bin/chromium';
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (dir && await executable(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error('no chromium found (Debian package chromium, or set CHROMIUM)');
}

const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

// A screenshot with its pixels; rgb(x, y) reads the stage pixel (x, y).
class Shot {
  constructor(png, path) {
    Object.assign(this, decodePng(png));
    this.path = path;
  }

  rgb(x, y) {
    const xi = Math.floor(x), yi = Math.floor(y);
    if (xi < 0 || yi < 0 || xi >= this.width || yi >= this.height) throw new Error(`(${x}, ${y}) is off the stage`);
    const o = (yi * this.width + xi) * 4;
    return (this.pixels[o] << 16) | (this.pixels[o + 1] << 8) | this.pixels[o + 2];
  }

  // The colours found in a rectangle of the stage, as a Set of 0xRRGGBB.
  colours(x, y, w, h) {
    const out = new Set();
    for (let j = Math.floor(y); j < y + h; j++) {
      for (let i = Math.floor(x); i < x + w; i++) out.add(this.rgb(i, j));
    }
    return out;
  }
}

export function hex(c) {
  return '0x' + c.toString(16).padStart(6, '0');
}

// The stage columns of a rectangle in which some pixel is not the ground
// colour (within tolerance), in order: where something was drawn on it.
export function inkedColumns(shot, x, y, w, h, ground, tolerance = 24) {
  const out = [];
  for (let i = Math.floor(x); i < x + w; i++) {
    for (let j = Math.floor(y); j < y + h; j++) {
      if (!near(shot.rgb(i, j), ground, tolerance)) {
        out.push(i);
        break;
      }
    }
  }
  return out;
}

// Whether two colours differ by at most tolerance in every channel.
export function near(a, b, tolerance = 3) {
  for (const s of [16, 8, 0]) {
    if (Math.abs(((a >> s) & 0xff) - ((b >> s) & 0xff)) > tolerance) return false;
  }
  return true;
}

// colour drawn at alpha over what lies under it, as the player blends.
export function blend(colour, alpha, under) {
  let out = 0;
  for (const s of [16, 8, 0]) {
    const c = (colour >> s) & 0xff, u = (under >> s) & 0xff;
    out |= Math.round(c * alpha + u * (1 - alpha)) << s;
  }
  return out;
}

export async function openHarness(prefix) {
  const movies = moviesDir();
  const artefacts = artefactsDir();
  await mkdir(artefacts, { recursive: true });
  const { server, origin } = await startServer(movies);
  const profile = await mkdtemp(join(tmpdir(), 'orvix-chromium-'));
  const logs = [];
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: await findChromium(),
      headless: true,
      // The sandbox cannot start as root; anyone else keeps it.
      chromiumSandbox: process.getuid?.() !== 0,
      args: FLAGS,
      viewport: { width: STAGE_W, height: STAGE_H },
      deviceScaleFactor: 1,
    });
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => logs.push(`[${m.type()}] ${m.text()}`));
    page.on('pageerror', (e) => logs.push(`[pageerror] ${e.stack || e}`));
    await page.goto(origin + '/');
    await page.waitForFunction(() => {
      if (window.harnessError) return true;
      const p = window.player;
      return p && p.readyState === 2 && typeof p.harness_load === 'function';
    }, null, { timeout: 30000, polling: 50 });
    const failed = await page.evaluate(() => window.harnessError);
    if (failed) throw new Error('the harness did not start: ' + failed);
    return new Harness(prefix, page, context, server, profile, artefacts, logs);
  } catch (e) {
    await context?.close().catch(() => {});
    server.close();
    await rm(profile, { recursive: true, force: true });
    if (logs.length) e.message += '\npage console:\n' + logs.join('\n');
    throw e;
  }
}

class Harness {
  constructor(prefix, page, context, server, profile, artefacts, logs) {
    Object.assign(this, { prefix, page, context, server, profile, artefacts, logs });
  }

  async invoke(fn, ...args) {
    const text = await this.page.evaluate(([f, a]) => window.player[f](...a), [fn, args]);
    // A callback that throws past its own guard answers nothing at all.
    if (typeof text !== 'string') return { ok: false, error: `${fn} gave no answer (an uncaught script error)` };
    return JSON.parse(text);
  }

  // Loads a movie of the movies folder under name and waits until it runs.
  async load(name, file) {
    const started = await this.invoke('harness_load', name, '/movies/' + file);
    if (!started.ok) throw new Error(started.error);
    const deadline = Date.now() + 20000;
    for (;;) {
      const s = await this.invoke('harness_status', name);
      if (s.value === 'ready') return;
      if (!s.ok || String(s.value).startsWith('error')) throw new Error(`${file}: ${s.error || s.value}`);
      if (Date.now() > deadline) throw new Error(`${file} did not load in 20 s`);
      await this.page.waitForTimeout(50);
    }
  }

  async unload(name) {
    return this.invoke('harness_unload', name);
  }

  // Calls a root function by its path with the arguments as given; pass
  // {int: n}, {uint: n} or {num: n} for a number of that type.
  async call(name, path, ...args) {
    return this.invoke('harness_call', name, path, args);
  }

  async get(name, path) {
    return this.invoke('harness_get', name, path);
  }

  // Puts a value at a path of the movie ("root.0.pool.2.textField": child
  // indexes reach into display containers), to break a part of it on
  // purpose; restore(name, path) puts back what was there.
  async set(name, path, value) {
    return this.invoke('harness_set', name, path, value);
  }

  async restore(name, path) {
    return this.invoke('harness_restore', name, path);
  }

  // A screenshot with one display object of the tree (an entry of tree())
  // hidden, and then shown again: what the others draw on their own.
  async shotWithout(name, entry, label) {
    const path = `root.${entry.path}.visible`;
    const hidden = await this.set(name, path, false);
    if (!hidden.ok) throw new Error(`hiding ${entry.path}: ${hidden.error}`);
    try {
      return await this.shot(label);
    } finally {
      await this.restore(name, path);
    }
  }

  // The movie's display objects (see the harness movie).
  async tree(name) {
    const r = await this.invoke('harness_tree', name);
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }

  // How many frames the player has entered since the harness started.
  async frames() {
    const r = await this.invoke('harness_frames');
    if (!r.ok || r.type !== 'int') throw new Error(`harness_frames: ${r.error || JSON.stringify(r)}`);
    return r.value;
  }

  // Lets the player draw what the last calls changed. The player ticks and
  // then draws, and the calls run between its ticks, so the first frame after
  // them draws them; once a second has begun, that drawing is on the canvas.
  async settle(frames = 2, timeoutMs = 10000) {
    const from = await this.frames();
    try {
      await this.page.waitForFunction(([start, n]) => JSON.parse(window.player.harness_frames()).value - start >= n,
                                      [from, frames], { timeout: timeoutMs, polling: 10 });
    } catch (e) {
      const now = await this.frames().catch(() => '?');
      throw new Error(`the player did not move on ${frames} frames in ${timeoutMs} ms (frame ${from}, now ${now})`);
    }
  }

  async shot(label) {
    await this.settle();
    const png = await this.page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: STAGE_W, height: STAGE_H } });
    const path = join(this.artefacts, `${this.prefix}-${label}.png`);
    await writeFile(path, png);
    console.log(`screenshot: ${path}`);
    return new Shot(png, path);
  }

  async close() {
    await writeFile(join(this.artefacts, `${this.prefix}-console.log`), this.logs.join('\n') + '\n');
    await this.context.close().catch(() => {});
    this.server.close();
    await rm(this.profile, { recursive: true, force: true });
  }
}
