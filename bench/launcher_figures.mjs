#!/usr/bin/env node
// What the launcher users run costs: the built program, started as a user starts it
// (browser shell) over a tree on disk, read through its own /proc figures.
//
//   node bench/launcher_figures.mjs <program> --tree DIR [--label 1m] [--out FILE]
//
// 1. First build: the directory walk tool `fdfind --hidden --no-ignore` over the tree
//    (median of three), then the program with an empty HOME, from its start to the
//    first SearchFiles("report") answer that holds files, and until its cache is
//    saved.
// 2. Cached start: the program again over that HOME (QUORVANE_DEBUG=1 for the heap
//    diagnostic), start to first answer; then its catch-up with the tree. VmHWM
//    once both are done is the peak.
// 3. Searches through the bridge, each query asked once: latency, and the size of
//    the answers for "report" and ".png" as sent plain and with gzip accepted, both
//    as the first answers after the start and after the other searches, each with
//    the bytes its icons cost a page that holds none of them yet (once per page).
// 4. A quiet period: no call until the program releases its free memory on its own
//    (it logs the allocator's live and resident bytes then, in debug mode); the
//    /proc figures after that are the figures at rest, with what each mapped file
//    holds of them (/proc/<pid>/smaps: Rss, Pss, and its private copies, Anonymous).
// 5. A full rescan: files made and removed in a folder of the tree faster than the
//    watcher reads their events, until the kernel's event queue overflows and the
//    program rescans; once every rescan it logged has finished, a quiet minute, then
//    VmRSS against the figure at rest. The folder is gone before the rescan ends, so
//    the index holds what it held at rest.
// Prints a table and writes bench/results/launcher_<label>.json.
import { spawnSync } from 'node:child_process';
import { gunzipSync } from 'node:zlib';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync, readFileSync, unlinkSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join, resolve, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, sleep, waitQuiet, waitIndexReady, memoryOf, stats } from './lib/launcher.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const QUERIES = ['report', '.png', 'invoice', 'config', 'main.cpp', 'meeting notes', 'photo ext:jpg', 'readme'];
const SIZE_QUERIES = ['report', '.png'];
const HEAP_LINE = /\[DEBUG\] heap after release: (\d+) bytes live, (\d+) bytes resident/;
const RESCAN_START = /change events below .* were lost; rescanning/;
const RESCAN_DONE = /\[index\] Reconciled .* after lost events|Catch-up of .* after lost events failed/;
const WATCHING = /\[index\] Watching .* for changes \((\w+)\)/;
const AFTER_RESCAN_MS = 60000;

function parseArgs(argv) {
  const opts = { tree: join(here, 'data', 'tree'), label: '1m', out: '' };
  const rest = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--tree') opts.tree = resolve(argv[++i]);
    else if (a === '--label') opts.label = argv[++i];
    else if (a === '--out') opts.out = resolve(argv[++i]);
    else rest.push(a);
  }
  if (rest.length !== 1) {
    console.error('usage: node bench/launcher_figures.mjs <program> --tree DIR [--label NAME] [--out FILE]');
    process.exit(2);
  }
  opts.program = resolve(rest[0]);
  if (!opts.out) opts.out = join(here, 'results', `launcher_${opts.label}.json`);
  return opts;
}

function timeWalkTool(tree) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const r = spawnSync('fdfind', ['--hidden', '--no-ignore', '.', tree], { stdio: ['ignore', 'ignore', 'ignore'] });
    if (r.error || r.status !== 0) return NaN;
    runs.push(performance.now() - t0);
  }
  return stats(runs).median;
}

// Asks SearchFiles("report") until the answer holds files; ms since the start.
async function firstAnswerMs(program) {
  for (;;) {
    try {
      const answer = await program.call('SearchFiles', 'report');
      if (fileCount(answer) > 0) return performance.now() - program.startedAt;
    } catch (_) { /* the bridge is not up yet */ }
    await sleep(5);
  }
}

function fileCount(answer) {
  if (Array.isArray(answer)) return answer.length;
  return answer && Array.isArray(answer.rows) ? answer.rows.length : 0;
}

async function firstBuild(opts, home) {
  const program = await startProgram(opts.program, opts.tree, home);
  try {
    const answerMs = await firstAnswerMs(program);
    const ready = await waitIndexReady(program, 30 * 60 * 1000);
    // The save trails the ready index; the status says when it is written.
    for (;;) {
      const p = (await program.call('GetIndexStatus')).progress;
      if (p && p.phase === 'cache_save' && p.message === 'SQLite cache written') break;
      if (program.lines.some((l) => /Error saving to cache/.test(l.line))) break;
      await sleep(20);
    }
    const savedMs = performance.now() - program.startedAt;
    await waitQuiet(program.proc.pid);
    return { entries: ready.status.count, answerMs, savedMs, log: scanLines(program) };
  } finally {
    await program.stop();
  }
}

function scanLines(program) {
  return program.lines.map((l) => l.line).filter((l) => /Scanned|Cache saved|Index ready|searchable/i.test(l));
}

// The answer's icons travel as keys; a page that holds none of them fetches their
// data once (GetIcons), and later answers naming them cost only the keys.
async function sizesOf(program, query, when) {
  const plain = await program.rawCall('SearchFiles', [query]);
  const zipped = await program.rawCall('SearchFiles', [query], { gzip: true });
  const gzipped = zipped.headers['content-encoding'] === 'gzip';
  const decoded = gzipped ? gunzipSync(zipped.bytes) : zipped.bytes;
  const answer = JSON.parse(decoded.toString('utf8')).result;
  const keys = Array.isArray(answer?.iconKeys) ? answer.iconKeys : [];
  const icons = keys.length ? await program.rawCall('GetIcons', [keys]) : { bytes: Buffer.alloc(0) };
  return {
    query, when, rows: fileCount(answer), bytes: plain.bytes.length, bytesGzip: zipped.bytes.length, gzipped,
    iconKeys: keys.length, iconBytesOncePerPage: icons.bytes.length,
  };
}

async function cachedStart(opts, home) {
  const program = await startProgram(opts.program, opts.tree, home, { QUORVANE_DEBUG: '1' });
  try {
    const answerMs = await firstAnswerMs(program);
    const sizes = [];
    for (const q of SIZE_QUERIES) sizes.push(await sizesOf(program, q, 'first after start'));
    // Under Wine a line may not come through: then the quiet after it has to do.
    const caughtUp = await program.waitLog(/\[index\] Reconciled .* after cached start/, { timeoutMs: 120000 })
      .catch(() => ({ line: '(catch-up line not seen)' }));
    await waitQuiet(program.proc.pid);
    const peak = memoryOf(program.proc.pid);

    const latencies = [];
    for (const q of QUERIES) {
      const t0 = performance.now();
      await program.call('SearchFiles', q);
      latencies.push({ query: q, ms: performance.now() - t0 });
    }
    for (const q of SIZE_QUERIES) sizes.push(await sizesOf(program, q, `after ${QUERIES.length} other searches`));

    // The program releases its free memory 30 s after the last call (checked every
    // 5 s); an allocator that tells nothing (Windows) logs no line, and the quiet
    // period is then that long.
    const quietFrom = performance.now();
    const released = await program.waitLog(HEAP_LINE, { since: quietFrom, timeoutMs: 45000 }).catch(() => null);
    const [, live, resident] = released ? HEAP_LINE.exec(released.line) : [null, NaN, NaN];
    const rest = memoryOf(program.proc.pid);
    const mapped = mappedFiles(program.proc.pid);
    const status = await program.call('GetIndexStatus');
    const rescan = await rescanFigures(program, opts.tree, rest);
    return {
      entries: status.count, answerMs, catchUpLine: caughtUp.line.replace(/^\S+ \S+ /, ''),
      peakHwm: peak.vmHwm, rest, mapped, heapLive: Number(live), heapResident: Number(resident),
      quietSeconds: ((released ? released.at : performance.now()) - quietFrom) / 1000, latencies, sizes, rescan,
    };
  } finally {
    await program.stop();
  }
}

// What each file mapped into the process holds in memory, largest first, and the
// count of shared objects mapped: {file, rss, pss, anonymous} in bytes, summed over
// the file's mappings.
function mappedFiles(pid) {
  let text = '';
  try { text = readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch (_) { return { sharedObjects: NaN, files: [] }; }
  const byFile = new Map();
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      current = name.startsWith('/') ? byFile.get(name) || { file: name, rss: 0, pss: 0, anonymous: 0 } : null;
      if (current) byFile.set(name, current);
      continue;
    }
    const field = current && /^(Rss|Pss|Anonymous):\s+(\d+) kB/.exec(line);
    if (field) current[field[1] === 'Anonymous' ? 'anonymous' : field[1].toLowerCase()] += Number(field[2]) * 1024;
  }
  const files = [...byFile.values()].sort((a, b) => b.rss - a.rss);
  return { sharedObjects: files.filter((f) => /\.so(\.|$)/.test(f.file)).length, files };
}

// The program's watcher and the kernel's limit on the change events queued for it;
// null for a watcher without such a queue (ReadDirectoryChangesW under Wine).
function watcherQueue(program) {
  const watching = program.lines.map((l) => WATCHING.exec(l.line)).find(Boolean);
  const kind = watching && watching[1];
  if (kind !== 'fanotify' && kind !== 'inotify') return null;
  return { kind, limit: Number(readFileSync(`/proc/sys/fs/${kind}/max_queued_events`, 'utf8')) };
}

// Makes and removes files below `tree` in rounds until the program reports lost
// events (or the rounds run out); the folder is always removed.
async function overflowQueue(program, tree, since, { kind, limit }) {
  const dir = join(tree, `.launcher-figures-rescan-${process.pid}`);
  const perRound = 2 * limit;
  let files = 0;
  mkdirSync(dir);
  try {
    for (let round = 0; round < 8; round++) {
      for (let i = 0; i < perRound; i++) writeFileSync(join(dir, `f${files + i}`), '');
      for (let i = 0; i < perRound; i++) unlinkSync(join(dir, `f${files + i}`));
      files += perRound;
      // The watcher reads behind the burst: it says so once it meets the overflow.
      if (await program.waitLog(RESCAN_START, { since, timeoutMs: 10000 }).catch(() => null)) break;
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return { kind, limit, files };
}

async function rescanFigures(program, tree, atRest) {
  const queue = watcherQueue(program);
  if (!queue) return { caused: false, why: 'the program\'s watcher has no kernel event queue to overflow' };
  const since = performance.now();
  const burst = await overflowQueue(program, tree, since, queue);
  const count = (pattern) => program.lines.filter((l) => l.at >= since && pattern.test(l.line)).length;
  const first = program.lines.find((l) => l.at >= since && RESCAN_START.test(l.line));
  if (!first) {
    return { caused: false, ...burst, why: `no lost events after ${burst.files} files made and removed (${burst.kind})` };
  }
  // A burst can overflow the queue more than once: done when every rescan logged has
  // finished and the program has gone quiet.
  let done;
  for (;;) {
    const starts = count(RESCAN_START);
    done = await program.waitLog(RESCAN_DONE, { since: lastAt(program, RESCAN_START, since), timeoutMs: 20 * 60000 });
    await waitQuiet(program.proc.pid);
    if (count(RESCAN_START) === starts && count(RESCAN_DONE) >= starts) break;
  }
  const rescans = count(RESCAN_START);
  const finished = lastAt(program, RESCAN_DONE, since);
  await sleep(Math.max(0, finished + AFTER_RESCAN_MS - performance.now()));
  const after = memoryOf(program.proc.pid);
  const status = await program.call('GetIndexStatus');
  // The program releases its free memory once a rescan is done: what it still held then.
  const released = program.lines.find((l) => l.at >= finished && HEAP_LINE.test(l.line));
  const [, live, resident] = released ? HEAP_LINE.exec(released.line) : [null, NaN, NaN];
  return {
    caused: true, ...burst, rescans, line: done.line.replace(/^\S+ \S+ /, ''),
    rescanSeconds: (finished - first.at) / 1000, secondsAfter: (performance.now() - finished) / 1000,
    entries: status.count, vmRss: after.vmRss, rssAnon: after.rssAnon, vmHwm: after.vmHwm,
    heapLive: Number(live), heapResident: Number(resident), toRest: after.vmRss / atRest.vmRss,
  };
}

// When the last line matching `pattern` since `since` came (performance.now()).
function lastAt(program, pattern, since) {
  const hits = program.lines.filter((l) => l.at >= since && pattern.test(l.line));
  return hits.length ? hits[hits.length - 1].at : since;
}

const mb = (b) => `${(b / 1048576).toFixed(1)} MB`;

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!existsSync(opts.program)) throw new Error(`${opts.program} does not exist`);
  if (!existsSync(opts.tree)) throw new Error(`${opts.tree} does not exist (scripts/run-bench makes it)`);
  const tmp = mkdtempSync(join(tmpdir(), 'quorvane-figures-'));
  const home = join(tmp, 'home');
  mkdirSync(home, { recursive: true });
  try {
    console.error(`launcher_figures ${opts.label}: ${opts.program} over ${opts.tree}`);
    const walkToolMs = timeWalkTool(opts.tree);
    const first = await firstBuild(opts, home);
    const cached = await cachedStart(opts, home);
    const load = loadavg();
    const n = cached.entries;
    const r = cached.rest;
    const lat = stats(cached.latencies.map((l) => l.ms));
    const result = {
      label: opts.label, program: opts.program, tree: opts.tree, entries: n, loadAverage: load, cores: cpus().length,
      firstBuild: { ...first, walkToolMs, ratioToWalkTool: first.answerMs / walkToolMs },
      cachedStart: {
        firstAnswerMs: cached.answerMs, catchUp: cached.catchUpLine, peakVmHwm: cached.peakHwm,
        peakToRest: cached.peakHwm / r.vmRss,
      },
      rest: { ...r, bytesPerEntry: r.vmRss / n, heapLive: cached.heapLive, heapResident: cached.heapResident,
        quietSeconds: cached.quietSeconds, sharedObjects: cached.mapped.sharedObjects, mappedFiles: cached.mapped.files },
      search: { medianMs: lat.median, maxMs: lat.max, perQuery: cached.latencies },
      answers: cached.sizes,
      afterRescan: cached.rescan,
    };
    console.log(`\nlauncher_figures ${opts.label}: ${n} entries; load average ${load.map((x) => x.toFixed(2)).join(' ')}`
      + ` on ${cpus().length} cores`);
    console.log(`first build, start -> first answer  ${(first.answerMs / 1000).toFixed(2)} s `
      + `(walk tool ${(walkToolMs / 1000).toFixed(2)} s: ${result.firstBuild.ratioToWalkTool.toFixed(2)}x); `
      + `cache saved at ${(first.savedMs / 1000).toFixed(2)} s`);
    console.log(`cached start -> first answer        ${(cached.answerMs / 1000).toFixed(2)} s; ${cached.catchUpLine}`);
    console.log(`at rest (after ${cached.quietSeconds.toFixed(0)} s quiet)  VmRSS ${mb(r.vmRss)} `
      + `= ${result.rest.bytesPerEntry.toFixed(0)} B/entry; RssAnon ${mb(r.rssAnon)}, RssFile ${mb(r.rssFile)}, `
      + `huge pages ${mb(r.anonHugePages)}`);
    console.log(`allocator at rest                   ${mb(cached.heapLive)} live, ${mb(cached.heapResident)} resident`);
    const largest = cached.mapped.files.slice(0, 6).map((f) => `${basename(f.file)} ${mb(f.rss)}`).join(', ');
    console.log(`files mapped at rest                ${cached.mapped.sharedObjects} shared objects; largest ${largest}`);
    const rs = cached.rescan;
    if (rs.caused) {
      console.log(`after a full rescan (${rs.secondsAfter.toFixed(0)} s on)`.padEnd(37) + `VmRSS ${mb(rs.vmRss)} = `
        + `${(100 * (rs.toRest - 1)).toFixed(1)} % against rest (target within 10 %); ${rs.rescans} rescan(s) of `
        + `${rs.rescanSeconds.toFixed(1)} s after ${rs.files} files made and removed; allocator after it `
        + `${mb(rs.heapLive)} live, ${mb(rs.heapResident)} resident; ${rs.line}`);
    } else {
      console.log(`after a full rescan                 not measured: ${rs.why}`);
    }
    console.log(`peak (VmHWM) over start + catch-up  ${mb(cached.peakHwm)} = ${result.cachedStart.peakToRest.toFixed(2)}x rest`);
    console.log(`search through the bridge           median ${lat.median.toFixed(2)} ms, max ${lat.max.toFixed(2)} ms `
      + `over ${QUERIES.length} queries`);
    for (const s of cached.sizes) {
      console.log(`answer "${s.query}" (${s.rows} rows)`.padEnd(37)
        + `${(s.bytes / 1024).toFixed(1)} KB, ${(s.bytesGzip / 1024).toFixed(1)} KB with gzip accepted, ${s.when}; `
        + `its ${s.iconKeys} icon${s.iconKeys === 1 ? '' : 's'} ${(s.iconBytesOncePerPage / 1024).toFixed(1)} KB `
        + 'once per page');
    }
    mkdirSync(dirname(opts.out), { recursive: true });
    writeFileSync(opts.out, JSON.stringify(result, null, 2) + '\n');
    console.log(`written ${opts.out}`);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error('launcher_figures:', err.message || err);
  process.exit(1);
});
