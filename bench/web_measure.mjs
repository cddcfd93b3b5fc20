// Measures the browser build animating in Chromium (1280 x 720, headless):
// after a key and 1 s, for SECONDS (10), the CPU time of every Chromium
// process as a share of one core, the page's main-thread task and script time,
// and the retrace rate. Not a test: run it by hand, after test.sh has put
// playwright-core into build/node (tests/web/playwright.sh build/node):
//   node bench/web_measure.mjs [SITE (build/web/site)] [SECONDS] [CHROMIUM]

import { createRequire } from 'node:module';
import path from 'node:path';

import { serve } from '../tests/web/serve.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const { chromium } = createRequire(path.join(process.env.WOBBLE_NODE ?? path.join(here, '../build/node'), 'package.json'))('playwright-core');
const [site = path.join(here, '../build/web/site'), seconds = '10', executablePath = '/usr/bin/chromium'] =
  process.argv.slice(2);

const server = await serve(name => path.join(site, name));

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => Module.calledRun);
  await page.keyboard.press('a');
  await page.waitForTimeout(1000);

  const cdp = await page.context().newCDPSession(page);
  const system = await browser.newBrowserCDPSession();
  await cdp.send('Performance.enable');
  const sample = async () => ({
    page: Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value])),
    cpu: (await system.send('SystemInfo.getProcessInfo')).processInfo.reduce((sum, p) => sum + p.cpuTime, 0),
    frames: await page.evaluate(() => Module._webframes()),
  });
  const a = await sample();
  await page.waitForTimeout(1000 * Number(seconds));
  const b = await sample();
  const span = b.page.Timestamp - a.page.Timestamp, share = v => (100 * v / span).toFixed(2) + ' %';
  console.log(`over ${span.toFixed(2)} s: all Chromium processes ${share(b.cpu - a.cpu)} of a core; ` +
    `page tasks ${share(b.page.TaskDuration - a.page.TaskDuration)}, ` +
    `script ${share(b.page.ScriptDuration - a.page.ScriptDuration)}; ` +
    `${((b.frames - a.frames) / span).toFixed(3)} retraces a second`);
} finally {
  await browser.close();
  server.close();
}
