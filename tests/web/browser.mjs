// The browser build in real Chromium, driven by playwright-core, checked
// against the native in-memory device. Started by run.sh:
//   node browser.mjs CHROMIUM SITE OUTDIR REFERENCE TABLES
// SITE is the built folder (served on 127.0.0.1 here, OUTDIR/check under
// /check/), REFERENCE and TABLES the native tools. A failing canvas comparison
// writes canvas-actual.ppm and canvas-expected.ppm into OUTDIR.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [chromiumPath, site, out, reference, tables] = process.argv.slice(2);
const banner = [
  "wobbleweave: a VGA line demo, ported to today's screens",
  'Program  ==>  WOBBLEWEAVE',
  'Press any key to continue...',
];
// The default mode 13h colours of the two indexes the figure draws with.
const colours = { 0: [0x00, 0x00, 0x00], 1: [0x00, 0x00, 0xaa] };
const rate = 25.175e6 / (800 * 449);

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok)
    ++failures;
}

// The native video memory after `n` frames, from the in-memory run.
function native(n) {
  return execFileSync(reference, [String(n), String(n)], { maxBuffer: 1 << 24 });
}

const sha = bytes => createHash('sha256').update(bytes).digest('hex').slice(0, 16);

fs.mkdirSync(path.join(out, 'check'), { recursive: true });
fs.writeFileSync(path.join(out, 'check', 'index.html'),
  '<!doctype html><script>var Module = {lines: [], print: l => Module.lines.push(l)};</script>' +
  '<script src="tables.js"></script>');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  let name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  if (name.endsWith('/'))
    name += 'index.html';
  const file = name.startsWith('/check/') ? path.join(out, name) : path.join(site, name);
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
const origin = `http://127.0.0.1:${server.address().port}`;

// Without the background services' connections, which the test machines refuse.
const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ['--disable-gpu', '--disable-quic', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
const elsewhere = [];
context.on('request', r => { if (!r.url().startsWith(origin + '/')) elsewhere.push(r.url()); });

const screenRows = () => document.getElementById('screen').textContent.split('\n');
const state = () => ({
  text: getComputedStyle(document.getElementById('screen')).display !== 'none',
  canvas: getComputedStyle(document.getElementById('canvas')).display !== 'none',
  frames: Module._webframes(),
});

// A fresh page of the demo, waiting at its banner.
async function open(query = '') {
  const page = await context.newPage();
  page.on('pageerror', e => check(false, `no error in the page: ${e}`));
  await page.goto(`${origin}/${query}`);
  await page.waitForFunction(t => document.getElementById('screen').textContent.includes(t), banner[2]);
  return page;
}

function writeppm(file, rgb) {
  fs.writeFileSync(file, Buffer.concat([Buffer.from('P6\n320 200\n255\n'), Buffer.from(rgb)]));
}

async function realtime() {
  const page = await open();
  const rows = await page.evaluate(screenRows);
  check(rows.length === 25 && banner.every((l, i) => rows[i] === l) && rows.slice(3).every(r => r === ''),
    'the text screen shows the banner on 25 rows');
  check(await page.evaluate(() => document.activeElement.id === 'monitor'), 'the page has focus on load');
  const font = await page.evaluate(() => getComputedStyle(document.getElementById('screen')).fontFamily);
  check(font === 'monospace', `the text screen uses the browser's monospace font (${font})`);

  for (const key of ['Shift', 'Control', 'Alt', 'CapsLock'])
    await page.keyboard.press(key);
  await page.waitForTimeout(200);
  let s = await page.evaluate(state);
  check(s.text && !s.canvas && s.frames === 0, 'modifier keys alone do not start the demo');

  await page.keyboard.press('a');
  await page.waitForFunction(() => Module._webframes() >= 30);
  s = await page.evaluate(state);
  check(!s.text && s.canvas, 'a key gives way to the canvas');

  const box = await page.evaluate(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height,
             rendering: getComputedStyle(document.getElementById('canvas')).imageRendering };
  });
  check(box.w === 960 && box.h === 720 && box.x === 160 && box.y === 0 && box.rendering === 'pixelated',
    `the canvas is 4:3, as large as the page, centred, not smoothed (${JSON.stringify(box)})`);

  // The canvas as last shown and the number of retraces shown, read together:
  // retrace N shows the memory as N - 1 frames left it.
  const shot = await page.evaluate(() => ({
    frames: Module._webframes(),
    rgba: Array.from(Module.context.getImageData(0, 0, 320, 200).data),
  }));
  const memory = native(shot.frames - 1);
  const actual = [], expected = [];
  let same = 0;
  for (let i = 0; i < 64000; ++i) {
    const want = colours[memory[i]] ?? [255, 0, 255];
    const got = shot.rgba.slice(4 * i, 4 * i + 3);
    actual.push(...got);
    expected.push(...want);
    if (got.every((v, c) => v === want[c]) && shot.rgba[4 * i + 3] === 255)
      ++same;
  }
  check(same === 64000, `the canvas at retrace ${shot.frames} equals native video memory (${same} of 64000 pixels)`);
  if (same !== 64000) {
    writeppm(path.join(out, 'canvas-actual.ppm'), actual);
    writeppm(path.join(out, 'canvas-expected.ppm'), expected);
  }

  // Neither a click nor a modifier ends the demo; the rate is measured across both.
  const sample = () => page.evaluate(() => ({ frames: Module._webframes(), at: Module._webshowtime() }));
  const a = await sample();
  await page.mouse.click(640, 360);
  await page.keyboard.press('Shift');
  await page.waitForTimeout(5000);
  const b = await sample();
  const measured = (b.frames - a.frames) / (b.at - a.at) * 1000;
  check(Math.abs(measured / rate - 1) <= 0.005,
    `frame rate over ${((b.at - a.at) / 1000).toFixed(2)} s: ${measured.toFixed(3)} Hz (${rate.toFixed(3)} +- 0.5 %)`);
  check(await page.evaluate(() => document.activeElement.id === 'monitor'), 'the page has focus after a click');

  await page.keyboard.press('q');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('screen')).display !== 'none');
  const ended = await page.evaluate(state);
  await page.waitForTimeout(100);
  const later = await page.evaluate(state);
  const empty = (await page.evaluate(screenRows)).every(r => r === '');
  check(!ended.canvas && empty && later.frames === ended.frames,
    'a key ends the demo on an empty text screen');
  const codes = await page.evaluate(left);
  check(JSON.stringify(codes) === '[113]', `the stopping key is left waiting (${JSON.stringify(codes)})`);
  await page.close();
}

// The test hook: a virtual retrace clock and a key at retrace 1000.
async function thousand() {
  const page = await open('?frames=1000');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Module._webframes() === 1000 &&
    getComputedStyle(document.getElementById('screen')).display !== 'none');
  const memory = await page.evaluate(() => Array.from(HEAPU8.subarray(Module._webvideo(), Module._webvideo() + 64000)));
  const web = sha(Buffer.from(memory)), want = sha(native(1000));
  check(web === want, `video memory after 1000 frames: browser ${web}, native ${want}`);
  await page.close();
}

// The codes waiting when the page's program has ended, taking them.
const left = () => {
  const codes = [];
  for (let c; (c = Module._webkey()) >= 0;)
    codes.push(c);
  return codes;
};

// Each key's codes, as the waiting codes after the run show them. At the banner
// an extended key's 0 starts the demo and its scan code stops it after one
// frame; a key during the demo stops it and stays waiting.
async function keys() {
  const cases = [
    { key: 'ArrowUp', left: [72] }, { key: 'Delete', left: [83] }, { key: 'F1', left: [59] },
    { key: 'Shift+F2', left: [85] }, { key: 'F12', left: [134] }, { key: 'Alt+KeyX', left: [45] },
    { key: 'Shift+Tab', left: [15] },
    { during: true, key: 'Escape', left: [27] }, { during: true, key: 'Enter', left: [13] },
    { during: true, key: 'Control+KeyC', left: [3] }, { during: true, key: 'Shift+KeyA', left: [65] },
    { during: true, key: 'é', left: [0x82] }, { during: true, key: '€', left: [0x3f] },
  ];
  await Promise.all(cases.map(async c => {
    const page = await open();
    if (c.during) {
      await page.keyboard.press('Space');
      await page.waitForFunction(() => Module._webframes() >= 5);
    }
    if (c.key.length === 1 && c.key > '\x7f') {
      // A character of another keyboard layout, through the browser's own input path.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: c.key, text: c.key });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: c.key });
    } else {
      await page.keyboard.press(c.key);
    }
    await page.waitForFunction(() => Module._webframes() > 0 &&
      getComputedStyle(document.getElementById('screen')).display !== 'none');
    const s = await page.evaluate(state);
    const codes = await page.evaluate(left);
    const frames = c.during ? s.frames > 5 : s.frames === 1;
    check(frames && JSON.stringify(codes) === JSON.stringify(c.left),
      `${c.key} ${c.during ? 'during the demo' : 'at the banner'}: ${s.frames} frames, ` +
      `codes left ${JSON.stringify(codes)}, expected ${JSON.stringify(c.left)}`);
    await page.close();
  }));
}

// The wave tables built in the browser equal the native ones bit for bit.
async function wavetables() {
  const page = await context.newPage();
  await page.goto(`${origin}/check/`);
  await page.waitForFunction(() => typeof Module.callMain === 'function' && Module.calledRun);
  const lines = await page.evaluate(() => {
    Module.callMain([]);
    return Module.lines;
  });
  const web = Buffer.from(lines.join(''), 'hex'), want = Buffer.from(execFileSync(tables, { encoding: 'utf8' }).replace(/\s/g, ''), 'hex');
  check(web.length === 4 * 639 * 4 && web.equals(want),
    `the wave tables in the browser equal the native ones (${web.length} bytes, ${sha(web)} / ${sha(want)})`);
  await page.close();
}

try {
  await realtime();  // alone: it measures the frame rate
  await Promise.all([thousand(), keys(), wavetables()]);
  check(elsewhere.length === 0, `nothing is fetched from elsewhere ${elsewhere.join(' ')}`);
} catch (e) {
  check(false, `browser run: ${e.stack ?? e}`);
} finally {
  await browser.close();
  server.close();
}
process.exit(failures ? 1 : 0);
