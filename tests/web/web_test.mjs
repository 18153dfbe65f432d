// web_test.mjs — the web page in a real browser: Debian's Chromium, headless,
// driven by puppeteer-core (which never downloads a browser of its own).
// Checks that what the page's AudioWorklet hands to the audio output is the
// native render bit for bit (every value times 32768 is the 16-bit value of
// `xmplay -o -`), live and in offline renders through the same worklet, also
// across pause and after a seek; that the FT2 reading's box switches the
// reading live (the worklet goes on in it where it stood), is remembered
// across a reload and renders what `xmplay --ft2 -o` renders; that the
// stereo separation and gain sliders do the same with `xmplay --stereo
// --gain -o`, and the interpolation list and key with `xmplay
// --interpolation -o`; that a
// malformed file gets a message naming it and breaks nothing; that the page works from file:// as from a server.
// Measures the render speed of the WebAssembly player against the native
// xmplay in the same run, and the time from pressing play to the first
// sound, and keeps a screenshot of the tracker view.
//
// Usage: node web_test.mjs --page DIR --xmplay PATH --reference PATH --npm DIR
//          --artifacts DIR [--modules DIR] [--dense FILE] [--chromium PATH] [--seconds S]
//   --reference: tests/web/web_reference (renders with mutes and seeks);
//                without it the order-seek and mute checks are skipped
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const RATE = 44100;
const SECONDS = Number(args.seconds || 10);
const page_dir = path.resolve(args.page);
const xmplay = path.resolve(args.xmplay);
// Without the reference renderer (a library without channel mute and seek
// by row) the checks that need it are skipped with a message.
const reference = args.reference && fs.existsSync(args.reference) ? path.resolve(args.reference) : null;
const artifacts = path.resolve(args.artifacts);
const chromium = args.chromium || '/usr/bin/chromium';
const require = createRequire(path.join(path.resolve(args.npm), 'package.json'));
const puppeteer = require('puppeteer-core');
fs.mkdirSync(artifacts, { recursive: true });

let failures = 0, passes = 0;
function check(name, ok, detail = '') {
  if (ok) passes++; else failures++;
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
}
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// `frames` frames of the native render of `file` from its first frame
// (`options`: more of xmplay's, such as --ft2).
function nativePcm(file, frames, options = []) {
  const r = spawnSync(xmplay, ['-q', '-o', '-', '--frames', String(frames), ...options, file], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`xmplay failed on ${file}: ${r.stderr}`);
  return r.stdout;
}

// The native library's render with channels muted or after a seek.
function referencePcm(file, frames, ...options) {
  const r = spawnSync(reference, [file, String(frames), ...options], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`web_reference failed on ${file}: ${r.stderr}`);
  return r.stdout;
}

// A static server for the page on localhost (any free port).
function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const modules = [];
if (args.modules && fs.existsSync(args.modules)) {
  for (const f of fs.readdirSync(args.modules).sort()) if (f.endsWith('.xm')) modules.push(path.join(args.modules, f));
} else {
  console.log(`SKIP real modules: folder ${args.modules || '(none given)'} not found; the demo track only`);
}
const dense = args.dense && fs.existsSync(args.dense) ? args.dense : null;

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'],
});
const server = await serve(page_dir);
const url = `http://127.0.0.1:${server.address().port}/`;

async function openPage(where) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.setViewport({ width: 1280, height: 760 });
  await page.goto(where, { waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  return { page, errors };
}
const b64 = (file) => fs.readFileSync(file).toString('base64');
const waitFor = (page, fn, arg, timeout = 30000) => page.waitForFunction(fn, { timeout, polling: 50 }, arg);

try {
  // ---- the page as it opens: the demo track offered, its names shown
  const { page, errors } = await openPage(url);
  const opened = await page.evaluate(() => ({
    name: document.getElementById('module-name').textContent,
    instruments: document.querySelectorAll('#instruments li').length,
    wasm: window.xmPage.wasmSize,
    state: window.xmPage.state(),
  }));
  check('opens with track.xm', opened.state.loaded && opened.instruments > 0, `"${opened.name}", ${opened.instruments} instruments`);
  check('wasm under 150 KB', opened.wasm < 150 * 1024, `${opened.wasm} bytes`);

  // ---- offline renders through the worklet: first SECONDS of every module
  const track = path.join(page_dir, '..', 'track.xm');
  const list = [track, ...modules, ...(dense ? [dense] : [])];
  let offlineOk = 0;
  for (const file of list) {
    const r = await page.evaluate((data, s) => window.xmPage.renderOffline(data, s), b64(file), SECONDS);
    const name = path.basename(file);
    if (r.error) {
      check(`offline ${name}`, false, r.error);
      continue;
    }
    const web = Buffer.from(r.pcm, 'base64');
    const frames = web.length / 4;
    const native = nativePcm(file, frames);
    const ok = sha(web) === sha(native);
    if (ok) offlineOk++;
    else check(`offline ${name}`, false, `sha256 ${sha(web).slice(0, 16)} vs native ${sha(native).slice(0, 16)}`);
  }
  check(`offline renders equal the native ones (${SECONDS} s each)`, offlineOk === list.length, `${offlineOk}/${list.length} modules`);

  // ---- live: play, pause, resume; everything handed out equals the native stream
  const live = modules.find((f) => f.includes('heroes-heroes01')) || track;
  await page.evaluate((name, data) => window.xmPage.loadBytes(name, data), path.basename(live), b64(live));
  await page.evaluate(() => window.xmPage.capture(true));
  await page.evaluate(() => window.xmPage.play());
  await new Promise((r) => setTimeout(r, 1500));
  const pausedAt = await page.evaluate(() => window.xmPage.pause());
  const paused = await page.evaluate(async () => {
    const a = window.xmPage.captured().frames;
    await new Promise((r) => setTimeout(r, 700));
    return { before: a, after: window.xmPage.captured().frames, state: window.xmPage.state() };
  });
  check('pause hands out nothing', paused.before === pausedAt && paused.before === paused.after && !paused.state.playing,
        `paused at frame ${pausedAt}; ${paused.before} frames handed out, ${paused.after} after 0.7 s paused`);
  await page.evaluate(() => window.xmPage.play());
  // Another tab in front for two seconds: the page goes to the background
  // and must come back without a gap in what it handed out.
  await page.evaluate(() => {
    window.xmVisibility = [];
    document.addEventListener('visibilitychange', () => window.xmVisibility.push(document.visibilityState));
  });
  await new Promise((r) => setTimeout(r, 1000));
  const other = await browser.newPage();
  await other.bringToFront();
  await new Promise((r) => setTimeout(r, 2000));
  await page.bringToFront();
  await other.close();
  const liveFrames = Math.round(SECONDS * RATE);
  await waitFor(page, (n) => window.xmPage.captured().frames >= n, liveFrames, (SECONDS + 20) * 1000);
  await page.screenshot({ path: path.join(artifacts, 'web-page.png') });
  const got = await page.evaluate(() => window.xmPage.captured());
  const web = Buffer.from(got.pcm, 'base64').subarray(0, liveFrames * 4);
  const native = nativePcm(live, liveFrames);
  const visibility = await page.evaluate(() => window.xmVisibility.join(' -> ') || 'no change seen');
  check(`live ${path.basename(live)}: ${SECONDS} s with a pause and a tab switch equal the native render`,
        got.first === 0 && sha(web) === sha(native), `first frame ${got.first}, ${got.frames} frames captured; visibility ${visibility}`);
  const view = await page.evaluate(() => ({ order: document.getElementById('order').textContent, row: document.getElementById('row').textContent }));
  check('tracker view follows the song', view.row !== '--/--', `order ${view.order}, row ${view.row}`);

  // ---- seek: what plays after a seek is what plays there without one
  await page.evaluate(() => window.xmPage.pause());
  const target = Math.round(7.25 * RATE) + 13;
  await page.evaluate(() => window.xmPage.capture(true));
  await page.evaluate((f) => window.xmPage.seekFrame(f), target);
  await page.evaluate(() => window.xmPage.play());
  const after = Math.round(1.5 * RATE);
  await waitFor(page, (n) => window.xmPage.captured().frames >= n, after, 20000);
  const seeked = await page.evaluate(() => window.xmPage.captured());
  await page.evaluate(() => window.xmPage.pause());
  const nativeSeek = nativePcm(live, target + after).subarray(target * 4);
  check('seek lands on the exact frame', seeked.first === target &&
        sha(Buffer.from(seeked.pcm, 'base64').subarray(0, after * 4)) === sha(nativeSeek), `first frame ${seeked.first}, wanted ${target}`);

  if (reference) {
    // ---- seek to an order: the library's seek to its first row
    await page.evaluate(() => window.xmPage.capture(true));
    const orderFrame = await page.evaluate(() => window.xmPage.seekOrderRow(3, 0));
    await page.evaluate(() => window.xmPage.play());
    await waitFor(page, (n) => window.xmPage.captured().frames >= n, after, 20000);
    const ordered = await page.evaluate(() => window.xmPage.captured());
    await page.evaluate(() => window.xmPage.pause());
    const nativeOrder = referencePcm(live, after, '--seek-order', '3', '0');
    check('seek to order 3 plays what the library plays there', ordered.first === orderFrame &&
          sha(Buffer.from(ordered.pcm, 'base64').subarray(0, after * 4)) === sha(nativeOrder),
          `from frame ${orderFrame}`);

    // ---- mute: offline with channels muted from the start, and live by
    // clicking channel headers (a muted channel's voices run on unmixed, so
    // from the block the mute reaches on, the stream is the muted render's)
    const muteMask = 0b1001;  // channels 1 and 4
    const muted = await page.evaluate((data, s, m) => window.xmPage.renderOffline(data, s, m), b64(live), SECONDS, [0, 3]);
    const nativeMuted = referencePcm(live, Math.round(SECONDS * RATE), '--mute', String(muteMask));
    check('mute channels 1 and 4: the native library\'s muted render', !muted.error &&
          sha(Buffer.from(muted.pcm, 'base64')) === sha(nativeMuted));
    await page.evaluate(() => window.xmPage.seekFrame(0));
    await page.evaluate(() => window.xmPage.capture(true));
    await page.evaluate(() => window.xmPage.play());
    await new Promise((r) => setTimeout(r, 400));
    // Channel 2's header, then channel 3's S box (solo), then channel 3's S again, then channel 1 and 4.
    const box = await (await page.$('#tracker')).boundingBox();
    const header = (c, solo) => ({ x: box.x + (4 + c * 14) * 8 + (solo ? 14 * 8 - 14 : 30), y: box.y + (solo ? 10 : 30) });
    const click = async (c, solo) => { const p = header(c, solo); await page.mouse.click(p.x, p.y); };
    await click(1, false);
    const c1 = await page.evaluate(() => window.xmPage.state());
    await click(2, true);
    const c2 = await page.evaluate(() => window.xmPage.state());
    await click(2, true);
    await click(0, false);
    await click(3, false);
    const c3 = await page.evaluate(() => window.xmPage.state());
    // Soloing channel 3 mutes every other channel of the loaded module
    // (8 for heroes-heroes01, the demo's own count for track.xm).
    const soloMuted = [...Array(c2.channels).keys()].filter((c) => c !== 2).join();
    check('clicking channels mutes and solos', c1.muted.join() === '1' && c2.solo === 2 && c2.channels >= 4 &&
          c2.muted.join() === soloMuted &&
          c3.solo === -1 && c3.muted.join() === '0,3',
          `muted ${c1.muted}; solo ${c2.solo} (muted ${c2.muted}); then muted ${c3.muted}`);
    await page.screenshot({ path: path.join(artifacts, 'web-page-muted.png') });
    const clicked = await page.evaluate(() => window.xmPage.captured());
    const settle = Math.round(0.3 * RATE);  // past the block the last click reached
    await waitFor(page, (n) => window.xmPage.captured().frames >= n, clicked.frames + settle + after, 20000);
    const liveMuted = await page.evaluate(() => window.xmPage.captured());
    await page.evaluate(() => window.xmPage.pause());
    const from = clicked.frames + settle;
    const liveTail = Buffer.from(liveMuted.pcm, 'base64').subarray(from * 4, (from + after) * 4);
    const nativeTail = referencePcm(live, liveMuted.first + from + after, '--mute', String(muteMask))
      .subarray((liveMuted.first + from) * 4);
    check('live mute by clicking: the stream is the muted render', sha(liveTail) === sha(nativeTail),
          `${after} frames from frame ${liveMuted.first + from}`);
    await page.evaluate(() => window.xmPage.mute([]));
  } else {
    console.log('SKIP seek to an order and channel mute: no reference renderer (--reference) in this build');
  }

  // ---- a malformed file: a message naming it, the loaded module kept
  const bad = Buffer.from('This is not a module at all, only some text that has no XM header.');
  await page.evaluate((data) => window.xmPage.loadBytes('broken.xm', data), bad.toString('base64'));
  const truncated = fs.readFileSync(track).subarray(0, 70);  // ends inside the header
  const m1 = await page.evaluate(() => window.xmPage.state());
  await page.evaluate((data) => window.xmPage.loadBytes('cut.xm', data), truncated.toString('base64'));
  const m2 = await page.evaluate(() => window.xmPage.state());
  check('malformed file: clear message', m1.message === 'broken.xm: not an XM file' && /^cut\.xm: /.test(m2.message),
        `"${m1.message}" / "${m2.message}"`);
  const still = await page.evaluate(async () => {
    await window.xmPage.play();
    const f0 = window.xmPage.state().frame;
    await new Promise((r) => setTimeout(r, 600));
    const s = window.xmPage.state();
    window.xmPage.pause();
    return { moved: s.frame > f0, loaded: s.loaded };
  });
  check('malformed file: the module before still plays', still.loaded && still.moved);

  // ---- WAV download: the whole song, byte for byte what xmplay -o writes
  const downloads = fs.mkdtempSync(path.join(artifacts, 'download-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.evaluate(() => window.xmPage.loadTrack());
  await page.click('#wav');
  const wavFile = path.join(downloads, 'track.wav');
  for (let t = 0; t < 300 && !(fs.existsSync(wavFile) && fs.statSync(wavFile).size > 44); t++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  const nativeWav = path.join(downloads, 'native.wav');
  spawnSync(xmplay, ['-q', '-o', nativeWav, track]);
  const wavOk = fs.existsSync(wavFile) && sha(fs.readFileSync(wavFile)) === sha(fs.readFileSync(nativeWav));
  check('WAV download equals xmplay -o', wavOk, fs.existsSync(wavFile) ? `${fs.statSync(wavFile).size} bytes` : 'no download');
  fs.rmSync(downloads, { recursive: true, force: true });

  // ---- keys: Space plays and pauses (also with the play button focused),
  // Right seeks 5 s on, Shift+Right 30 s, Left back
  await page.evaluate(() => window.xmPage.loadTrack());
  await page.focus('#play');
  await page.keyboard.press('Space');
  await waitFor(page, () => window.xmPage.state().playing && window.xmPage.state().frame > 0, null, 5000);
  await page.keyboard.press('Space');
  await new Promise((r) => setTimeout(r, 300));
  const k0 = await page.evaluate(() => window.xmPage.state());
  await page.keyboard.press('ArrowRight');
  await waitFor(page, (f) => window.xmPage.state().frame === f, k0.frame + 5 * RATE, 5000).catch(() => {});
  const k1 = await page.evaluate(() => window.xmPage.state());
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.up('Shift');
  await waitFor(page, (f) => window.xmPage.state().frame === f, k1.frame + 30 * RATE, 5000).catch(() => {});
  const k2 = await page.evaluate(() => window.xmPage.state());
  await page.keyboard.press('ArrowLeft');
  await waitFor(page, (f) => window.xmPage.state().frame === f, k2.frame - 5 * RATE, 5000).catch(() => {});
  const k3 = await page.evaluate(() => window.xmPage.state());
  await page.keyboard.press('ArrowDown');
  await waitFor(page, (o) => window.xmPage.state().order === o, k3.order + 1, 5000).catch(() => {});
  const k4 = await page.evaluate(() => window.xmPage.state());
  await page.keyboard.press('ArrowUp');
  await waitFor(page, (o) => window.xmPage.state().order === o, k3.order, 5000).catch(() => {});
  const k5 = await page.evaluate(() => window.xmPage.state());
  check('keys: Space, Right, Shift+Right, Left, Down, Up', !k0.playing && k0.frame > 0 && k1.frame === k0.frame + 5 * RATE &&
        k2.frame === k1.frame + 30 * RATE && k3.frame === k2.frame - 5 * RATE &&
        k4.order === k3.order + 1 && k4.row === 0 && k5.order === k3.order && k5.row === 0,
        `paused at ${k0.frame}, then ${k1.frame}, ${k2.frame}, ${k3.frame} (order ${k3.order}); ` +
        `Down: order ${k4.order} row ${k4.row}, Up: order ${k5.order} row ${k5.row}`);

  // ---- first sound: from pressing play to the first frame at the output
  await page.evaluate(() => window.xmPage.loadTrack());
  await page.click('#play');
  await waitFor(page, () => window.xmPage.state().lastStartLatencyMs >= 0, null, 5000);
  const latency = await page.evaluate(() => window.xmPage.state());
  console.log(`MEASURE first sound ${latency.lastStartLatencyMs.toFixed(1)} ms after pressing play ` +
              `(base latency ${(latency.baseLatency * 1000).toFixed(1)} ms, output latency ${(latency.outputLatency * 1000).toFixed(1)} ms)`);
  check('first sound within 100 ms of play', latency.lastStartLatencyMs < 100, `${latency.lastStartLatencyMs.toFixed(1)} ms`);
  await page.evaluate(() => window.xmPage.pause());

  // ---- speed: the page's instance against the native xmplay, same run
  const speedFile = dense || modules.find((f) => f.includes('strange_fear.xm')) || track;
  const benchSeconds = 120;
  // Best of three each, alternating, so that both see the same machine load.
  let webMs = Infinity, nativeMs = Infinity;
  for (let run = 0; run < 3; run++) {
    webMs = Math.min(webMs, await page.evaluate((data, s) => window.xmPage.bench(data, s), b64(speedFile), benchSeconds));
    const t0 = process.hrtime.bigint();
    const r = spawnSync(xmplay, ['-q', '-o', '-', '--seconds', String(benchSeconds), speedFile], { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0) throw new Error(`xmplay failed on ${speedFile}`);
    nativeMs = Math.min(nativeMs, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  console.log(`MEASURE render speed of ${path.basename(path.dirname(speedFile))}/${path.basename(speedFile)}, ${benchSeconds} s: ` +
              `wasm ${(benchSeconds * 1000 / webMs).toFixed(0)}x real time (${webMs.toFixed(0)} ms), ` +
              `native xmplay ${(benchSeconds * 1000 / nativeMs).toFixed(0)}x (${nativeMs.toFixed(0)} ms), ` +
              `wasm/native ${(nativeMs / webMs).toFixed(2)}`);
  // ---- the FT2 reading: the box switches it while playing (the worklet's
  // player stops, is set and goes on where it stood), it is remembered
  // across a reload, and an offline render with it on is xmplay --ft2 -o
  const nativeFrames = (file, options) =>
    JSON.parse(spawnSync(xmplay, ['--info', '--json', ...options, file]).stdout.toString())[0].frames;
  await page.evaluate((name, data) => window.xmPage.loadBytes(name, data), path.basename(live), b64(live));
  await page.evaluate(() => window.xmPage.capture(true));
  await page.evaluate(() => window.xmPage.play());
  await new Promise((r) => setTimeout(r, 800));
  await page.click('#ft2');
  await waitFor(page, () => window.xmPage.state().reading === 'ft2', null, 5000);
  const afterSwitch = Math.round(1.5 * RATE);
  await waitFor(page, (n) => window.xmPage.captured(1).frames >= n, afterSwitch, 20000);
  await page.evaluate(() => window.xmPage.pause());
  const standardPart = await page.evaluate(() => window.xmPage.captured(0));
  const ft2Part = await page.evaluate(() => window.xmPage.captured(1));
  const switched = await page.evaluate(() => window.xmPage.state());
  const nativeStandardPart = nativePcm(live, standardPart.frames);
  const nativeFt2Part = nativePcm(live, ft2Part.first + ft2Part.frames, ['--ft2']).subarray(ft2Part.first * 4);
  check('FT2 box while playing: the standard render up to it, the FT2 render from where it stood on',
        standardPart.first === 0 && standardPart.contiguous && ft2Part.contiguous && standardPart.frames > 0 &&
        sha(Buffer.from(standardPart.pcm, 'base64')) === sha(nativeStandardPart) &&
        sha(Buffer.from(ft2Part.pcm, 'base64')) === sha(nativeFt2Part) &&
        switched.songFrames === nativeFrames(live, ['--ft2']),
        `standard frames 0..${standardPart.frames}, FT2 from frame ${ft2Part.first} (${ft2Part.frames} frames); ` +
        `song ${switched.songFrames} frames`);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const reloaded = await page.evaluate(() => ({ box: document.getElementById('ft2').checked, state: window.xmPage.state() }));
  check('FT2 reading remembered across a reload', reloaded.box && reloaded.state.reading === 'ft2' &&
        reloaded.state.songFrames === nativeFrames(track, ['--ft2']),
        `box ${reloaded.box}, reading ${reloaded.state.reading}, track.xm ${reloaded.state.songFrames} frames`);
  const ft2Offline = await page.evaluate((data, s) => window.xmPage.renderOffline(data, s), b64(live), SECONDS);
  const ft2Native = nativePcm(live, Math.round(SECONDS * RATE), ['--ft2']);
  check(`offline render with the FT2 reading on equals xmplay --ft2 -o (${SECONDS} s of ${path.basename(live)})`,
        !ft2Offline.error && sha(Buffer.from(ft2Offline.pcm, 'base64')) === sha(ft2Native), ft2Offline.error || '');
  // Off again (the f key), and remembered so.
  await page.keyboard.press('f');
  await waitFor(page, () => window.xmPage.state().reading === 'standard', null, 5000);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const off = await page.evaluate(() => ({ box: document.getElementById('ft2').checked, state: window.xmPage.state() }));
  check('the f key switches the reading off, remembered so', !off.box && off.state.reading === 'standard');

  // ---- stereo separation and gain: the sliders set them while playing
  // (the worklet's player stops, is set and goes on at the frame where it
  // stood), they are remembered across a reload, and an offline render with
  // them is xmplay --stereo --gain -o
  const soundArgs = ['--stereo', '40', '--gain', '-4.5'];
  await page.evaluate((name, data) => window.xmPage.loadBytes(name, data), path.basename(live), b64(live));
  await page.evaluate(() => window.xmPage.capture(true));
  await page.evaluate(() => window.xmPage.play());
  await new Promise((r) => setTimeout(r, 800));
  await page.evaluate(() => {
    const slide = (id, v) => {
      const input = document.getElementById(id);
      input.value = v;
      input.dispatchEvent(new Event('change'));
    };
    slide('gain', -4.5);
    slide('stereo', 40);
  });
  await waitFor(page, () => window.xmPage.state().stereo === 40 && window.xmPage.state().gain === -4.5, null, 5000);
  await waitFor(page, (n) => window.xmPage.captured(40, 'stereo').frames >= n, afterSwitch, 20000);
  await page.evaluate(() => window.xmPage.pause());
  // Before the first slide: gain 0; after the second: 40 % (between the two,
  // 100 % at -4.5 dB, neither part).
  const plainPart = await page.evaluate(() => window.xmPage.captured(0, 'gain'));
  const shapedPart = await page.evaluate(() => window.xmPage.captured(40, 'stereo'));
  const nativeShapedPart = nativePcm(live, shapedPart.first + shapedPart.frames, soundArgs).subarray(shapedPart.first * 4);
  check('sliders while playing: the plain render up to them, the shaped render from where it stood on',
        plainPart.first === 0 && plainPart.contiguous && shapedPart.contiguous && plainPart.frames > 0 &&
        shapedPart.frames > 0 && sha(Buffer.from(plainPart.pcm, 'base64')) === sha(nativePcm(live, plainPart.frames)) &&
        sha(Buffer.from(shapedPart.pcm, 'base64')) === sha(nativeShapedPart),
        `plain frames 0..${plainPart.frames}, shaped from frame ${shapedPart.first} (${shapedPart.frames} frames)`);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const kept = await page.evaluate(() => ({
    stereo: Number(document.getElementById('stereo').value), gain: Number(document.getElementById('gain').value),
    shown: document.getElementById('stereo-value').textContent + ' ' + document.getElementById('gain-value').textContent,
    state: window.xmPage.state(),
  }));
  check('stereo separation and gain remembered across a reload',
        kept.stereo === 40 && kept.gain === -4.5 && kept.state.stereo === 40 && kept.state.gain === -4.5 &&
        kept.shown === '40 % -4.5 dB', JSON.stringify({ ...kept, state: undefined }));
  const shapedOffline = await page.evaluate((data, s) => window.xmPage.renderOffline(data, s), b64(live), SECONDS);
  check(`offline render with them equals xmplay ${soundArgs.join(' ')} -o (${SECONDS} s of ${path.basename(live)})`,
        !shapedOffline.error &&
        sha(Buffer.from(shapedOffline.pcm, 'base64')) === sha(nativePcm(live, Math.round(SECONDS * RATE), soundArgs)),
        shapedOffline.error || '');
  await page.evaluate(() => window.xmPage.setSound(100, 0));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const reset = await page.evaluate(() => window.xmPage.state());
  check('back at 100 % and 0 dB, remembered so', reset.stereo === 100 && reset.gain === 0);

  // ---- interpolation: the list sets it while playing (as the sliders), the
  // i key moves to the next one, it is remembered across a reload, and an
  // offline render in each mode is xmplay --interpolation MODE -o
  await page.evaluate((name, data) => window.xmPage.loadBytes(name, data), path.basename(live), b64(live));
  await page.evaluate(() => window.xmPage.capture(true));
  await page.evaluate(() => window.xmPage.play());
  await new Promise((r) => setTimeout(r, 800));
  await page.evaluate(() => {
    const list = document.getElementById('interpolation');
    list.value = 'sinc';
    list.dispatchEvent(new Event('change'));
  });
  await waitFor(page, () => window.xmPage.state().interpolation === 'sinc', null, 5000);
  await waitFor(page, (n) => window.xmPage.captured(3, 'interpolation').frames >= n, afterSwitch, 20000);
  await page.evaluate(() => window.xmPage.pause());
  const linearPart = await page.evaluate(() => window.xmPage.captured(1, 'interpolation'));
  const sincPart = await page.evaluate(() => window.xmPage.captured(3, 'interpolation'));
  const nativeSincPart = nativePcm(live, sincPart.first + sincPart.frames, ['--interpolation', 'sinc'])
                             .subarray(sincPart.first * 4);
  check('interpolation list while playing: linear up to it, sinc from where it stood on',
        linearPart.first === 0 && linearPart.contiguous && sincPart.contiguous && linearPart.frames > 0 &&
        sincPart.frames > 0 && sha(Buffer.from(linearPart.pcm, 'base64')) === sha(nativePcm(live, linearPart.frames)) &&
        sha(Buffer.from(sincPart.pcm, 'base64')) === sha(nativeSincPart),
        `linear frames 0..${linearPart.frames}, sinc from frame ${sincPart.first} (${sincPart.frames} frames)`);
  await page.keyboard.press('i');
  await waitFor(page, () => window.xmPage.state().interpolation === 'nearest', null, 5000);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const keptMode = await page.evaluate(() => ({
    list: document.getElementById('interpolation').value, state: window.xmPage.state().interpolation,
  }));
  check('the i key moves sinc on to nearest, remembered across a reload',
        keptMode.list === 'nearest' && keptMode.state === 'nearest', JSON.stringify(keptMode));
  for (const [mode, value] of [['nearest', 0], ['cubic', 2], ['sinc', 3]]) {
    await page.evaluate((m) => window.xmPage.setSound(100, 0, m), value);
    const modeOffline = await page.evaluate((data, s) => window.xmPage.renderOffline(data, s), b64(live), SECONDS);
    const args = ['--interpolation', mode];
    check(`offline render equals xmplay ${args.join(' ')} -o (${SECONDS} s of ${path.basename(live)})`,
          !modeOffline.error &&
          sha(Buffer.from(modeOffline.pcm, 'base64')) === sha(nativePcm(live, Math.round(SECONDS * RATE), args)),
          modeOffline.error || '');
  }
  await page.evaluate(() => window.xmPage.setSound(100, 0, 1));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.xmPage && window.xmPage.state().loaded, { timeout: 20000 });
  const linearAgain = await page.evaluate(() => window.xmPage.state().interpolation);
  check('back at linear, remembered so', linearAgain === 'linear');

  check('page without script errors', errors.length === 0, errors.join(' | '));
  await page.close();

  // ---- file://: the same page opened from the folder
  const fromFile = await openPage(pathToFileURL(path.join(page_dir, 'index.html')).href);
  const r = await fromFile.page.evaluate((data) => window.xmPage.renderOffline(data, 2), b64(track));
  const fileOk = !r.error && sha(Buffer.from(r.pcm, 'base64')) === sha(nativePcm(track, 2 * RATE));
  check('works from file://', fileOk && fromFile.errors.length === 0, fromFile.errors.join(' | '));
  await fromFile.page.close();
} catch (e) {
  check('browser run', false, e.stack || String(e));
} finally {
  await browser.close();
  server.close();
}
console.log(`${passes} passed, ${failures} failed; screenshot in ${path.join(artifacts, 'web-page.png')}`);
process.exit(failures ? 1 : 0);
