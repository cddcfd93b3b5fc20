// The browser build in real Chromium, driven by playwright-core, checked
// against the native in-memory device. Started by run.sh:
//   node browser.mjs CHROMIUM SITE OUTDIR REFERENCE TABLES
// SITE is the built folder (served on 127.0.0.1 here, OUTDIR/check under
// /check/), REFERENCE and TABLES the native tools. A failing picture comparison
// writes NAME-actual.ppm and NAME-expected.ppm into OUTDIR.

import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';

// playwright-core where tests/web/playwright.sh put it (WOBBLE_NODE), not in the sources.
const { chromium } = createRequire(path.join(process.env.WOBBLE_NODE, 'package.json'))('playwright-core');

const [chromiumPath, site, out, reference, tables] = process.argv.slice(2);
const banner = [
  "wobbleweave: a VGA line demo, ported to today's screens",
  'Program  ==>  WOBBLEWEAVE',
  'Press any key to continue...',
];
// The default mode 13h colours of the two indexes the figure draws with.
const colours = { 0: [0x00, 0x00, 0x00], 1: [0x00, 0x00, 0xaa] };
const here = path.dirname(fileURLToPath(import.meta.url));

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok)
    ++failures;
  return ok;
}

// The native video memory after `n` frames, from the in-memory run.
function native(n) {
  return execFileSync(reference, [String(n), String(n)], { maxBuffer: 1 << 24 });
}

const sha = bytes => createHash('sha256').update(bytes).digest('hex').slice(0, 16);

fs.mkdirSync(path.join(out, 'check'), { recursive: true });
fs.writeFileSync(path.join(out, 'check', 'index.html'),
  '<!doctype html><script>var Module = {lines: [], print: l => Module.lines.push(l), ' +
  "canvas: document.createElement('canvas'), monitor: document.createElement('div'), " +
  'fittext() {}, replay() {}, showtext() {}, showcanvas() {}};</script>' +
  '<script src="tables.js"></script>');

const server = await serve(name => path.join(name.startsWith('/check/') ? out : site, name));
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

// The canvas's box on the page (CSS pixels) and its size in canvas pixels.
const geometry = () => {
  const r = document.getElementById('canvas').getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height, width: Module.surface.width, height: Module.surface.height };
};

// In every page: canvas pixels x, y, w x h as base64 of their RGBA bytes.
const grabber = () => {
  window.grab = (x, y, w, h) => {
    const bytes = Module.context.getImageData(x, y, w, h).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
};
await context.addInitScript(grabber);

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

function writeppm(file, w, h, rgb) {
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), Buffer.from(rgb)]));
}

// Compares a picture (`rgba`, w x h, 4 bytes a pixel, opaque) with `expected`
// (3 bytes a pixel); writes both pictures on a mismatch. Returns the number of
// pixels that match.
function compare(name, rgba, w, h, expected) {
  const actual = Buffer.alloc(w * h * 3);
  let same = 0;
  for (let i = 0; i < w * h; ++i) {
    let ok = rgba[4 * i + 3] === 255;
    for (let c = 0; c < 3; ++c) {
      actual[3 * i + c] = rgba[4 * i + c];
      ok &&= rgba[4 * i + c] === expected[3 * i + c];
    }
    same += ok;
  }
  if (same !== w * h) {
    writeppm(path.join(out, `${name}-actual.ppm`), w, h, actual);
    writeppm(path.join(out, `${name}-expected.ppm`), w, h, expected);
  }
  return same;
}

const colour = index => colours[index] ?? [255, 0, 255];

// Video memory `memory` enlarged kx times across and ky times down, nearest
// neighbour, as RGB.
function blocks(memory, kx, ky) {
  const w = 320 * kx, h = 200 * ky, rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x)
      rgb.set(colour(memory[Math.floor(y / ky) * 320 + Math.floor(x / kx)]), 3 * (y * w + x));
  return rgb;
}

// One axis of the sharp enlargement of `n` pixels onto `size`, as the devices
// draw it: output pixel i's centre on the enlargement by the least whole
// multiple k, read linearly between the two nearest enlarged pixels; as source
// pixel tap[i] blended with the next by weight[i] / 256, rounded to 1/256.
function sharpaxis(n, size) {
  const k = Math.ceil(size / n), m = n * k, tap = [], weight = [];
  for (let i = 0; i < size; ++i) {
    const num = (2 * i + 1) * m - size, j = Math.floor(num / (2 * size));
    let w = Math.floor(((num % (2 * size)) * 256 + size) / (2 * size)), s = Math.floor(j / k);
    if (j + 1 >= m || Math.floor((j + 1) / k) === s || w === 0)
      w = 0;
    else if (w === 256)
      ++s, w = 0;
    tap.push(s), weight.push(w);
  }
  return { tap, weight };
}

// Video memory `memory` sharply enlarged onto w x h, as RGB: each channel
// blended across, rounded, then down, rounded.
function sharp(memory, w, h) {
  const ax = sharpaxis(320, w), ay = sharpaxis(200, h), rgb = Buffer.alloc(w * h * 3);
  const mix = (a, b, t) => (a * (256 - t) + b * t + 128) >> 8;
  for (let y = 0; y < h; ++y) {
    const top = ay.tap[y] * 320, wy = ay.weight[y], bottom = wy ? top + 320 : top;
    for (let x = 0; x < w; ++x) {
      const s = ax.tap[x], wx = ax.weight[x], t = wx ? s + 1 : s;
      const a = colour(memory[top + s]), b = colour(memory[top + t]);
      const c = colour(memory[bottom + s]), d = colour(memory[bottom + t]);
      for (let ch = 0; ch < 3; ++ch)
        rgb[3 * (y * w + x) + ch] = mix(mix(a[ch], b[ch], wx), mix(c[ch], d[ch], wx), wy);
    }
  }
  return rgb;
}

// Rectangle x, y, w x h of picture `p` (w, h, rgba) as RGBA.
function crop(p, x, y, w, h) {
  const rgba = Buffer.alloc(w * h * 4);
  for (let j = 0; j < h; ++j)
    p.rgba.copy(rgba, 4 * j * w, 4 * ((y + j) * p.w + x), 4 * ((y + j) * p.w + x + w));
  return rgba;
}

// The pixels of a PNG (8-bit RGB or RGBA, not interlaced) as RGBA.
function png(file) {
  let w = 0, h = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < file.length;) {
    const length = file.readUInt32BE(at), type = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      [w, h, channels] = [data.readUInt32BE(0), data.readUInt32BE(4), data[9] === 6 ? 4 : 3];
      if (data[8] !== 8 || (data[9] !== 2 && data[9] !== 6) || data[12] !== 0)
        throw new Error('png: not 8-bit RGB(A), or interlaced');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = w * channels;
  const px = Buffer.alloc(h * stride), rgba = Buffer.alloc(w * h * 4, 255);
  for (let y = 0; y < h; ++y) {
    const filter = raw[y * (stride + 1)], src = y * (stride + 1) + 1, row = y * stride, up = row - stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? px[row + i - channels] : 0, b = y ? px[up + i] : 0;
      const c = y && i >= channels ? px[up + i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predict = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      px[row + i] = (raw[src + i] + predict) & 255;
    }
  }
  for (let i = 0; i < w * h; ++i)
    for (let c = 0; c < channels; ++c)
      rgba[4 * i + c] = px[i * channels + c];
  return { w, h, rgba };
}

// The browser's own keys (reload, developer tools, tabs, history, address bar,
// windows), sent to the focused element; returns those the page prevented.
const shortcuts = [
  ['F5', 'F5', {}], ['F5', 'F5', { ctrlKey: true }], ['r', 'KeyR', { ctrlKey: true }],
  ['R', 'KeyR', { ctrlKey: true, shiftKey: true }], ['F12', 'F12', {}], ['I', 'KeyI', { ctrlKey: true, shiftKey: true }],
  ['Tab', 'Tab', { ctrlKey: true }], ['Tab', 'Tab', { ctrlKey: true, shiftKey: true }],
  ['PageUp', 'PageUp', { ctrlKey: true }], ['PageDown', 'PageDown', { ctrlKey: true }],
  ['ArrowLeft', 'ArrowLeft', { altKey: true }], ['ArrowRight', 'ArrowRight', { altKey: true }],
  ['l', 'KeyL', { ctrlKey: true }], ['w', 'KeyW', { ctrlKey: true }], ['t', 'KeyT', { ctrlKey: true }],
  ['n', 'KeyN', { ctrlKey: true }], ['F11', 'F11', {}], ['-', 'Minus', { ctrlKey: true }],
];
const prevented = list => list.filter(([key, code, mods]) => {
  const e = new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true, ...mods });
  document.activeElement.dispatchEvent(e);
  return e.defaultPrevented;
}).map(([key, code, mods]) => `${Object.keys(mods).join('+')}${Object.keys(mods).length ? '+' : ''}${key}`);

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
  let blocked = await page.evaluate(prevented, shortcuts);
  await page.waitForTimeout(200);
  let s = await page.evaluate(state);
  check(s.text && !s.canvas && s.frames === 0, 'modifier keys alone and browser shortcuts do not start the demo');
  check(blocked.length === 0, `browser shortcuts are not taken at the banner (taken: ${blocked.join(' ')})`);

  await page.keyboard.press('a');
  await page.waitForFunction(() => Module._webframes() >= 30);
  s = await page.evaluate(state);
  check(!s.text && s.canvas, 'a key gives way to the canvas');

  // 1280 x 720: the 4:3 box is 960 x 720, and the canvas as large, shown 1:1.
  const box = await page.evaluate(geometry);
  check(box.x === 160 && box.y === 0 && box.w === 960 && box.h === 720 && box.width === 960 && box.height === 720,
    `the canvas is 4:3, as large as the page, centred, a canvas pixel a device pixel (${JSON.stringify(box)})`);

  // The canvas, the video memory and the number of retraces shown, read
  // together: retrace N shows the memory as N - 1 frames left it, sharply
  // enlarged (3 times across, 3.6 down: rows blended where they meet), and the
  // program has drawn frame N since.
  const shot = await page.evaluate(() => ({
    frames: Module._webframes(), canvas: grab(0, 0, 960, 720),
    memory: Array.from(HEAPU8.subarray(Module._webvideo(), Module._webvideo() + 64000)),
  }));
  const web = sha(Buffer.from(shot.memory)), want = sha(native(shot.frames));
  check(web === want, `video memory at retrace ${shot.frames}: browser ${web}, native ${want}`);
  const same = compare('canvas', Buffer.from(shot.canvas, 'base64'), 960, 720, sharp(native(shot.frames - 1), 960, 720));
  check(same === 960 * 720,
    `the canvas at retrace ${shot.frames} is the native frame sharply enlarged (${same} of ${960 * 720} pixels)`);

  // Neither a click, a modifier nor a browser shortcut ends the demo, and the
  // shortcuts stay the browser's. Across them, the retraces shown and when,
  // every few milliseconds for 12 s, judged against the retrace schedule by
  // the device tests' own judge (tests/schedule.py).
  const sample = () => page.evaluate(() => `${Module._webshowtime() / 1000} ${Module._webframes()}`);
  const seen = [await sample()];
  await page.mouse.click(640, 360);
  await page.keyboard.press('Shift');
  blocked = await page.evaluate(prevented, shortcuts);
  for (const end = Date.now() + 12000; Date.now() < end; await page.waitForTimeout(20))
    seen.push(await sample());
  const judged = spawnSync('python3', [path.join(here, '..', 'schedule.py')], { input: seen.join('\n'), encoding: 'utf8' });
  check(judged.status === 0, `frames on the retrace schedule: ${judged.stdout.trim().replace(/\n/g, '; ')}${judged.stderr}`);
  check(blocked.length === 0 && (await page.evaluate(state)).canvas,
    `browser shortcuts are not taken during the demo, nor end it (taken: ${blocked.join(' ')})`);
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

  // After the end every key is the browser's again: none taken, none kept.
  await page.evaluate(() => {
    window.taken = [];
    addEventListener('keydown', e => { if (e.defaultPrevented) window.taken.push(e.key); });
  });
  for (const key of ['a', 'Enter', 'Escape', 'F1', 'Backspace', 'Tab', 'ArrowDown'])
    await page.keyboard.press(key);
  blocked = await page.evaluate(prevented, shortcuts);
  const after = await page.evaluate(() => window.taken);
  const kept = await page.evaluate(left);
  check(after.length === 0 && blocked.length === 0 && kept.length === 0,
    `after the end no key is taken (${after.join(' ')} ${blocked.join(' ')}) or kept (${JSON.stringify(kept)})`);
  await page.close();
}

// Keys typed while the page still loads are kept, as a keyboard's buffer
// would, and the program reads them once it runs: here the first starts the
// demo and the second ends it after one frame, its codes left waiting.
async function early() {
  const page = await context.newPage();
  page.on('pageerror', e => check(false, `no error in the page: ${e}`));
  let release;
  const loaded = new Promise(ok => { release = ok; });
  await page.route('**/wobbleweave.wasm', async route => { await loaded; await route.continue(); });
  await page.goto(`${origin}/`, { waitUntil: 'domcontentloaded' });
  const focused = await page.evaluate(() => document.activeElement.id === 'monitor');
  await page.keyboard.press('Shift');
  await page.keyboard.press('a');
  await page.keyboard.press('Control+Tab');
  await page.keyboard.press('F2');
  const running = await page.evaluate(() => Module.calledRun === true);
  release();
  await page.waitForFunction(() => Module.calledRun && Module._webframes() > 0 &&
    getComputedStyle(document.getElementById('screen')).display !== 'none');
  const s = await page.evaluate(state), codes = await page.evaluate(left);
  check(focused && !running && s.frames === 1 && JSON.stringify(codes) === '[0,60]',
    `keys typed while loading are read once the program runs (focus ${focused}, running before ${running}, ` +
    `${s.frames} frames, codes left ${JSON.stringify(codes)})`);
  await page.close();
}

// On a window of 800 x 600 at 2 device pixels a pixel, the box is 1600 x 1200
// device pixels, 5 x 6 times the screen: on the screen every pixel is a block
// of 5 x 6 of its colour. The picture after 1000 virtual retraces, drawn only
// from what each frame changed, is the native frame.
async function scaled() {
  const dense = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 2 });
  await dense.addInitScript(grabber);
  const page = await dense.newPage();
  page.on('pageerror', e => check(false, `no error in the page: ${e}`));
  await page.goto(`${origin}/?frames=1000`);
  await page.waitForFunction(t => document.getElementById('screen').textContent.includes(t), banner[2]);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Module._webframes() === 1000 &&
    getComputedStyle(document.getElementById('screen')).display !== 'none');
  await page.evaluate(() => Module.showcanvas());  // the canvas as the last retrace left it
  const placed = await page.evaluate(geometry);
  const memory = native(999);
  const shot = png(await page.screenshot());
  const onscreen = shot.w === 1600 && shot.h === 1200 ? compare('screen1000', shot.rgba, 1600, 1200, blocks(memory, 5, 6)) : 0;
  check(placed.x === 0 && placed.y === 0 && placed.w === 800 && placed.h === 600 &&
    placed.width === 1600 && placed.height === 1200 && onscreen === 1600 * 1200,
    `at 2 device pixels a pixel the screen shows blocks of 5 x 6 (canvas ${placed.width} x ${placed.height}, ` +
    `box ${placed.w} x ${placed.h} at ${placed.x},${placed.y}, screenshot ${shot.w} x ${shot.h}, ` +
    `${onscreen} pixels match)`);

  // A new window size places the box anew and repaints the canvas whole:
  // 1000 x 700 CSS pixels hold a box of 933 x 700 at 33, 0, which is 1866 x 1400
  // device pixels (5.83 x 7 times the screen), shown 1:1.
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => Module.surface.width !== 1600);
  const resized = await page.evaluate(geometry);
  const r = { ...resized, x: resized.x * 2, y: resized.y * 2, w: resized.w * 2, h: resized.h * 2 };
  const fits = r.x === 66 && r.y === 0 && r.w === 1866 && r.h === 1400 && r.width === 1866 && r.height === 1400;
  const canvas = Buffer.from(await page.evaluate(() => grab(0, 0, 1866, 1400)), 'base64');
  const expected = sharp(memory, 1866, 1400);
  const drawn = fits ? compare('resized1000', canvas, 1866, 1400, expected) : 0;
  const after = png(await page.screenshot());
  const shown = fits && after.w === 2000 ? compare('resizedscreen1000', crop(after, 66, 0, 1866, 1400), 1866, 1400, expected) : 0;
  check(fits && drawn === 1866 * 1400 && shown === 1866 * 1400, `a resized window gets the box and the canvas anew, ` +
    `sharply enlarged, and shows it 1:1 (${JSON.stringify(r)}, ${drawn} of ${1866 * 1400} pixels match in the canvas, ` +
    `${shown} on the screen)`);
  await dense.close();
}

// A window far larger than any screen, 16000 x 12000 at 2 device pixels a
// pixel, gets the canvas of the largest box a screen needs (3200 x 2400, 10 x 12
// times the screen), sharply enlarged and shown scaled in the whole box; the
// program runs on, and back at 800 x 600 the canvas is the box 1:1 again.
async function huge() {
  const big = await browser.newContext({ viewport: { width: 16000, height: 12000 }, deviceScaleFactor: 2 });
  await big.addInitScript(grabber);
  const page = await big.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (/abort/i.test(m.text())) errors.push(m.text()); });
  await page.goto(`${origin}/`);
  const up = await page.waitForFunction(t => document.getElementById('screen').textContent.includes(t), banner[2])
    .then(() => true, () => false);
  if (!check(up, `a huge window shows the banner (errors: ${errors.join(' ') || 'none'})`))
    return big.close();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Module._webframes() >= 5, null, { timeout: 20000 }).catch(() => {});
  const placed = await page.evaluate(geometry).catch(e => ({ error: String(e) }));
  const shot = await page.evaluate(() => ({ frames: Module._webframes(), canvas: grab(0, 0, 3200, 2400) })).catch(() => null);
  const capped = placed.w === 16000 && placed.h === 12000 && placed.width === 3200 && placed.height === 2400;
  const same = capped && shot
    ? compare('huge', Buffer.from(shot.canvas, 'base64'), 3200, 2400, sharp(native(shot.frames - 1), 3200, 2400)) : 0;
  check(capped && same === 3200 * 2400, `a huge window gets a canvas of 3200 x 2400 shown in the whole box ` +
    `(${JSON.stringify(placed)}, ${same} of ${3200 * 2400} pixels match)`);

  await page.setViewportSize({ width: 800, height: 600 });
  await page.waitForFunction(() => Module.surface.width === 1600, null, { timeout: 20000 }).catch(() => {});
  const back = await page.evaluate(geometry).catch(e => ({ error: String(e) }));
  const before = await page.evaluate(() => Module._webframes()).catch(() => -1);
  await page.waitForFunction(n => Module._webframes() > n, before, { timeout: 20000 }).catch(() => {});
  const now = await page.evaluate(() => ({
    frames: Module._webframes(), canvas: grab(0, 0, 1600, 1200),
  })).catch(() => null);
  const fits = back.w === 800 && back.h === 600 && back.width === 1600 && back.height === 1200;
  const drawn = fits && now ? compare('unhuge', Buffer.from(now.canvas, 'base64'), 1600, 1200, blocks(native(now.frames - 1), 5, 6)) : 0;
  check(errors.length === 0 && now && now.frames > before && drawn === 1600 * 1200,
    `back at 800 x 600 the demo runs on, the canvas 1:1 again (${JSON.stringify(back)}, frames ${before} then ` +
    `${now?.frames}, ${drawn} of ${1600 * 1200} pixels match, errors: ${errors.join(' ') || 'none'})`);
  await big.close();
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

  // On the screen, 1:1: the box of 960 x 720 at 160, 0 is retrace 1000 sharply
  // enlarged, every row of the screen 3.6 rows (the browser rescales nothing).
  await page.evaluate(() => Module.showcanvas());
  const shot = png(await page.screenshot());
  const same = shot.w === 1280 && shot.h === 720
    ? compare('screen720', crop(shot, 160, 0, 960, 720), 960, 720, sharp(native(999), 960, 720)) : 0;
  check(same === 960 * 720, `at 1280 x 720 the screen shows retrace 1000 sharply enlarged (screenshot ${shot.w} x ` +
    `${shot.h}, ${same} of ${960 * 720} pixels match)`);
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
    { key: 'ArrowUp', left: [72] }, { key: 'ArrowLeft', left: [75] }, { key: 'Delete', left: [83] },
    { key: 'F1', left: [59] }, { key: 'F2', left: [60] }, { key: 'Shift+F2', left: [85] },
    { key: 'Control+F12', left: [138] }, { key: 'Alt+KeyX', left: [45] }, { key: 'Alt+Digit1', left: [120] },
    { key: 'Control+ArrowLeft', left: [115] }, { key: 'Shift+Tab', left: [15] },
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
  await realtime();  // alone: it judges the frames' schedule
  await Promise.all([thousand(), keys(), early(), scaled(), huge(), wavetables()]);
  check(elsewhere.length === 0, `nothing is fetched from elsewhere ${elsewhere.join(' ')}`);
} catch (e) {
  check(false, `browser run: ${e.stack ?? e}`);
} finally {
  await browser.close();
  server.close();
}
process.exit(failures ? 1 : 0);
