// A static server on 127.0.0.1 for the test page, the player and the movies.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
  '.swf': 'application/x-shockwave-flash',
  '.map': 'application/json',
};

// URL prefix -> folder. Nothing outside these folders is served.
function mounts(moviesDir) {
  return [
    ['/ruffle/', join(root, 'node_modules', '@ruffle-rs', 'ruffle')],
    ['/movies/', moviesDir],
    ['/', join(root, 'page')],
  ];
}

export async function startServer(moviesDir) {
  const table = mounts(moviesDir);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let path = decodeURIComponent(url.pathname);
    if (path === '/') path = '/index.html';
    for (const [prefix, dir] of table) {
      if (!path.startsWith(prefix)) continue;
      const rel = normalize(path.slice(prefix.length));
      if (rel.startsWith('..') || rel.startsWith('/')) break;
      try {
        const body = await readFile(join(dir, rel));
        res.writeHead(200, { 'content-type': types[extname(rel)] || 'application/octet-stream',
                             'cache-control': 'no-store' });
        res.end(body);
      } catch {
        res.writeHead(404).end();
      }
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((ok, fail) => server.listen(0, '127.0.0.1', ok).on('error', fail));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
