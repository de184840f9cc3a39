#!/usr/bin/env node
// Runs every player test file (tests/movies/*.test.mjs) against the movies of
// one build:
//
//   node tests/movies/run.mjs build/native
//
// The build folder holds movies/ (the harness and the product movies' player
// copies), orvix_menu_capture and orvix_speech_capture, which run first;
// screenshots, the page consoles, the captured menu updates and the captured
// speech frame land in <build>/movie-tests/.
// Needs `npm ci` in tests/movies first.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] || join(here, '..', '..', 'build', 'native'));
const movies = join(build, 'movies');
const artefacts = join(build, 'movie-tests');
// The native program that records what the Free Camera page sends to the
// menu movie, and where its record goes for the tests that play it.
const capture = join(build, 'orvix_menu_capture');
const captured = join(artefacts, 'menu-capture.json');
// The same for the speech lines: the frame of two peds talking.
const speechCapture = join(build, 'orvix_speech_capture');
const speechCaptured = join(artefacts, 'speech-capture.json');
// The whole run stays well inside the test step's budget.
const LIMIT_MS = 170_000;

for (const need of [join(movies, 'harness.swf'), capture, speechCapture,
                    join(here, 'node_modules', '@ruffle-rs', 'ruffle')]) {
  if (!existsSync(need)) {
    console.error(`missing ${need}: build the native preset and run \`npm ci\` in tests/movies`);
    process.exit(2);
  }
}
rmSync(artefacts, { recursive: true, force: true });
mkdirSync(artefacts, { recursive: true });

// First the library itself, natively in the simulated game: the updates its
// menu actually sent, which the player then draws.
for (const [program, record] of [[capture, captured], [speechCapture, speechCaptured]]) {
  const made = spawnSync(program, [record], { stdio: 'inherit', timeout: 60_000 });
  if (made.status !== 0) {
    console.error(`${program} failed (${made.error?.message ?? made.signal ?? `exit ${made.status}`})`);
    process.exit(1);
  }
}

const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(here, f));
console.log(`player tests: ${files.length} files, movies from ${movies}, artefacts in ${artefacts}`);
const child = spawn(process.execPath, ['--test', '--test-reporter=spec', ...files], {
  stdio: 'inherit',
  // Its own process group, so that a run that hangs is stopped with every
  // browser it started.
  detached: true,
  env: { ...process.env, ORVIX_MOVIES_DIR: movies, ORVIX_MOVIE_ARTEFACTS: artefacts, ORVIX_MENU_CAPTURE: captured,
         ORVIX_SPEECH_CAPTURE: speechCaptured },
});
const timer = setTimeout(() => {
  console.error(`player tests: still running after ${LIMIT_MS / 1000} s, stopping them`);
  process.kill(-child.pid, 'SIGTERM');
}, LIMIT_MS);
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => process.kill(-child.pid, sig));
}
child.on('exit', (code, signal) => {
  clearTimeout(timer);
  console.log(`player tests: screenshots in ${artefacts}`);
  process.exit(code ?? (signal ? 1 : 0));
});
