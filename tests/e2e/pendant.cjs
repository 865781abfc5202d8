// The pendant in a real browser: Debian's Chromium, headless, against kerfline-cli cutting
// on the virtual cutter. usage: node pendant.cjs CLI MAKEJOB WORKDIR [SCREENSHOT.png]
// Another program may cut instead (kerfline-cli.exe under Wine): KERFLINE_E2E_CUT is its
// command, KERFLINE_E2E_PORT the port it names the cutter by, KERFLINE_E2E_DEVICE_LOG the log
// of that cutter, which is then started by whoever runs this, and KERFLINE_E2E_JOB_PATH a
// command that gives the job's path as that program names it.
'use strict';
const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');

const [cli, makejob, work, screenshot] = process.argv.slice(2);
const code = '3928041766512093';
const children = [];

// Starts a program and resolves with the first match of pattern in what it prints.
function start(args, stream, pattern, env = {}) {
  const child = spawn(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'pipe'],
                                                env: { ...process.env, ...env } });
  children.push(child);
  let text = '';
  child.exited = new Promise((resolve) => child.on('exit', (status) => resolve(status)));
  const found = new Promise((resolve, reject) => {
    // A program that waits on something nobody will answer (a box on Windows) fails the test
    // instead of holding it.
    const late = setTimeout(() => reject(new Error(`${args[0]} printed no ${pattern} within 60 s: ${text}`)),
                            60000);
    child[stream].on('data', (d) => {
      text += d;
      const m = text.match(pattern);
      if (m) {
        clearTimeout(late);
        resolve(m);
      }
    });
    child.on('exit', () => {
      clearTimeout(late);
      reject(new Error(`${args[0]} ended before printing ${pattern}: ${text}`));
    });
  });
  child.output = () => text;
  return { child, found };
}

// How a program ended; a failure when it has not ended within the time.
function ended(child, ms = 30000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${child.spawnargs.join(' ')} had not ended after ${ms / 1000} s`)), ms);
  });
  return Promise.race([child.exited, late]).finally(() => clearTimeout(timer));
}

// Frames the virtual cutter has received: a line each in its log.
function framesReceived(log) {
  return fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.trim()).length;
}

const cutCommand = process.env.KERFLINE_E2E_CUT ? process.env.KERFLINE_E2E_CUT.split(' ') : [cli];
const jobPath = (job) => {
  const words = (process.env.KERFLINE_E2E_JOB_PATH || '').split(' ').filter(Boolean);
  return words.length ? execFileSync(words[0], [...words.slice(1), job]).toString().trim() : job;
};

async function cut(job, extra = []) {
  // The code as a shop keeps it: out of the command line, which every user can read.
  const run = start([...cutCommand, 'cut', jobPath(job), '--port', device, '--quiet', '--pendant', '127.0.0.1:0',
                     ...extra], 'stderr', /pendant at (http:\S+?), access code/, { KERFLINE_PENDANT_CODE: code });
  return { child: run.child, url: (await run.found)[1] };
}

let device;
(async () => {
  fs.mkdirSync(work, { recursive: true });
  const job = path.join(work, 'pendant-e2e.bin');
  const shortJob = path.join(work, 'pendant-e2e-short.bin');
  execFileSync(makejob, ['--shape', 'contour', '--records', '400', job]);
  execFileSync(makejob, ['--shape', 'contour', '--records', '60', shortJob]);
  let simLog = path.join(work, 'pendant-e2e-sim.log');
  if (process.env.KERFLINE_E2E_PORT) {
    device = process.env.KERFLINE_E2E_PORT;
    simLog = process.env.KERFLINE_E2E_DEVICE_LOG;
  } else {
    fs.rmSync(simLog, { force: true });
    const sim = start([cli, 'sim', '--delay', '15', '--log', simLog], 'stdout', /\/dev\/pts\/\d+/);
    device = (await sim.found)[0];
  }

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    // evil.example is a site whose name its owner pointed at this machine (DNS rebinding);
    // the mapping stays inside the browser, nothing is looked up.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--host-resolver-rules=MAP evil.example 127.0.0.1',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2 });
    const page = await context.newPage();

    // A run stopped from the page.
    const run = await cut(job);
    // Another site reaching the pendant by a name of its own gets nothing, not even the form.
    const rebound = await page.goto(run.url.replace('127.0.0.1', 'evil.example'));
    assert.equal(rebound.status(), 421);
    assert.equal(await page.locator('#codeForm').count(), 0, 'the page served under another name');
    await page.goto(run.url);
    await page.locator('#codeForm').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#board').isVisible(), false, 'the board shows without the code');
    const unauthorised = await page.evaluate(async () => (await fetch('/api/state')).status);
    assert.equal(unauthorised, 401);

    await page.fill('#code', '11111111');
    await page.click('#codeForm button');
    await page.locator('#codeError').filter({ hasText: /\S/ }).waitFor();
    assert.equal(await page.locator('#board').isVisible(), false, 'a wrong code let the page in');

    await page.fill('#code', code);
    await page.click('#codeForm button');
    await page.locator('#board').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#codeForm').isVisible(), false, 'the code form stayed');
    // The browser holds the cookie now; without the page's token it opens nothing.
    const cookieAlone = await page.evaluate(async () => (await fetch('/api/state')).status);
    assert.equal(cookieAlone, 401, 'the cookie alone was let in');
    const done = async () => Number(await page.locator('#progress').getAttribute('value'));
    await page.waitForFunction(() => Number(document.getElementById('progress').value) > 0);
    const first = await done();
    await page.waitForFunction((n) => Number(document.getElementById('progress').value) > n + 10, first);
    assert.ok((await done()) > first, 'the count did not move');
    await page.waitForFunction(() => {
      const img = document.getElementById('preview');
      return !img.hidden && img.complete && img.naturalWidth > 0;
    });
    assert.match(await page.locator('#state').innerText(), /运行中/);
    if (screenshot) await page.screenshot({ path: screenshot });

    // A second device signs out from its page: the code is needed there again, its session
    // opens nothing, and the first device goes on watching.
    const other = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const second = await other.newPage();
    await second.goto(run.url + '#code=' + code);
    await second.locator('#board').waitFor({ state: 'visible' });
    const token = await second.evaluate(() => sessionStorage.getItem('kerfline-token'));
    await second.click('#signOut');
    await second.locator('#codeForm').waitFor({ state: 'visible' });
    const afterSignOut = await second.evaluate(
      async (t) => (await fetch('/api/state', { headers: { 'X-CSRF-Token': t } })).status, token);
    assert.equal(afterSignOut, 401, 'the session outlived its sign-out');
    await other.close();
    const moved = await done();
    await page.waitForFunction((n) => Number(document.getElementById('progress').value) > n, moved);

    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/stop')),
      page.click('#stop'),
    ]);
    const framesAtAnswer = framesReceived(simLog);
    assert.equal(answer.status(), 200);
    await page.locator('#report').filter({ hasText: '已停止' }).waitFor();
    assert.equal(await page.locator('#state').getAttribute('data-state'), 'stopped');
    const status = await ended(run.child);
    assert.equal(status, 130, `a stopped cut ends as interrupted; it said: ${run.child.output()}`);
    assert.equal(framesReceived(simLog), framesAtAnswer, 'a frame reached the cutter after the answer');
    assert.ok(framesAtAnswer < 400, 'the run was not stopped');
    // With the program gone, the page says so.
    await page.locator('#banner').waitFor({ state: 'visible' });

    // A run to its end, opened from the QR code's link: the end report's sentence appears.
    const whole = await cut(shortJob);
    const page2 = await context.newPage();
    await page2.goto(whole.url + '#code=' + code);
    await page2.locator('#board').waitFor({ state: 'visible' });
    assert.equal(new URL(page2.url()).hash, '', 'the code stayed in the address bar');
    await page2.locator('#report').filter({ hasText: '完成！' }).waitFor({ timeout: 20000 });
    assert.equal(await ended(whole.child), 0, `the whole run said: ${whole.child.output()}`);
    console.log('pendant e2e: ok');
  } finally {
    await browser.close();
    for (const c of children) c.kill('SIGTERM');
  }
})().catch((e) => {
  console.error(e);
  for (const c of children) c.kill('SIGTERM');
  process.exit(1);
});
