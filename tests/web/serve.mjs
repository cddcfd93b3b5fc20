// A static file server on 127.0.0.1 for the browser tests and measurements:
// `locate(name)` gives the file for a request's path ('/' ends as index.html).
// Resolves to the server; its address is `http://127.0.0.1:${server.address().port}`.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };

export async function serve(locate) {
  const server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (name.endsWith('/'))
      name += 'index.html';
    const file = locate(name);
    fs.readFile(file, (err, data) => {
      if (err || name.includes('..')) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    });
  });
  await new Promise(ok => server.listen(0, '127.0.0.1', ok));
  return server;
}
