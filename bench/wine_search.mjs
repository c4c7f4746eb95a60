#!/usr/bin/env node
// Searches of the Windows program under Wine against the Linux program, over one
// tree: both started as users start them (browser shell), each indexing the tree
// from an empty HOME, then asked the same queries through the bridge, each query
// once (fresh, the index scored) and then again (repeated, the result cache). With
// QUORVANE_DEBUG=1 both log what a call cost inside them, so the table also shows the
// server's and connection's share (bridge total against the run inside) and the
// search's own parts (index, icons).
//
//   node bench/wine_search.mjs --linux build-bench/src/quorvane \
//     --windows build-windows/src/quorvane.exe --tree DIR [--rounds 3] [--out FILE] [--log PREFIX]
//
// Either program may be left out. --log keeps each program's log in PREFIX-<os>.log.
// Calls share one kept-alive connection, as the page's do; with --new-connections
// each call has a connection of its own, as a client like curl makes them.
//
// The Windows program runs in the Wine prefix WINEPREFIX names (default one below
// the benchmark's temporary HOME, made by wineboot, which takes a while).
// Prints a table and writes bench/results/wine_search.json.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, waitQuiet, waitIndexReady, stats } from './lib/launcher.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// The launcher figures' queries and a few more shapes: a path part, a filter with a
// word, an accented word, a typo.
const QUERIES = ['report', '.png', 'invoice', 'config', 'main.cpp', 'meeting notes', 'photo ext:jpg', 'readme',
  'src', 'users docs', 'résumé', 'recieve', 'node_modules index', 'budget 2021', 'kind:folder build', 'zz'];
const SEARCH_LINE = /\[DEBUG\] \[search\] (".*"): index (\S+), launches (\S+), icons (\S+), (\d+) results/;
const BRIDGE_LINE = /\[DEBUG\] bridge SearchFiles: run (\S+), encode (\S+) \((\d+) bytes\), gzip (\S+)/;

function parseArgs(argv) {
  const opts = { tree: '', rounds: 3, out: join(here, 'results', 'wine_search.json') };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--linux') opts.linux = resolve(argv[++i]);
    else if (a === '--windows') opts.windows = resolve(argv[++i]);
    else if (a === '--tree') opts.tree = resolve(argv[++i]);
    else if (a === '--rounds') opts.rounds = Number(argv[++i]);
    else if (a === '--out') opts.out = resolve(argv[++i]);
    else if (a === '--log') opts.log = resolve(argv[++i]);
    else if (a === '--new-connections') opts.newConnections = true;
    else opts.bad = a;
  }
  if (opts.bad || !(opts.linux || opts.windows) || !opts.tree || !(opts.rounds >= 1)) {
    console.error('usage: node bench/wine_search.mjs [--linux PROGRAM] [--windows PROGRAM.exe] --tree DIR'
      + ' [--rounds N] [--new-connections] [--out FILE] [--log PREFIX]');
    process.exit(2);
  }
  return opts;
}

// "1.5s", "250ms", "12.3µs", "80ns" as milliseconds.
function ms(duration) {
  const m = /^([\d.]+)(ns|µs|ms|s)$/.exec(duration);
  if (!m) return NaN;
  return Number(m[1]) * { ns: 1e-6, 'µs': 1e-3, ms: 1, s: 1000 }[m[2]];
}

// One call, with what the program logged about it: the bridge line comes after the
// search line, and both before the answer is sent.
async function timedSearch(program, query, agent) {
  const since = performance.now();
  await bridgeCall(program, 'SearchFiles', [query], agent);
  const totalMs = performance.now() - since;
  const bridge = await program.waitLog(BRIDGE_LINE, { since, timeoutMs: 10000 });
  const search = program.lines.find((l) => l.at >= since && SEARCH_LINE.test(l.line));
  const b = BRIDGE_LINE.exec(bridge.line);
  const s = search ? SEARCH_LINE.exec(search.line) : null;
  return {
    query, totalMs, runMs: ms(b[1]), encodeMs: ms(b[2]), bytes: Number(b[3]), gzipMs: ms(b[4]),
    indexMs: s ? ms(s[2]) : NaN, launchesMs: s ? ms(s[3]) : NaN, iconsMs: s ? ms(s[4]) : NaN,
    results: s ? Number(s[5]) : NaN,
  };
}

// One bridge call through Node's own client, on the agent's kept connection or,
// with agent false, on one of its own; both ways the same client code, so that
// only the connection differs.
function bridgeCall(program, method, args, agent) {
  const body = JSON.stringify({ method, args });
  return new Promise((ok, fail) => {
    const req = request(new URL('/bridge/call', program.url), {
      method: 'POST', agent,
      headers: {
        Authorization: `Bearer ${program.token}`, 'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(body), ...(agent ? {} : { Connection: 'close' }),
      },
    }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? ok() : fail(new Error(`${method}: status ${res.statusCode}`))));
      res.on('error', fail);
    });
    req.on('error', fail);
    req.end(body);
  });
}

// A search's cost split: what the caller saw, what ran inside, and its parts.
function summary(calls) {
  const part = (key) => stats(calls.map((c) => c[key]));
  const totals = part('totalMs');
  return {
    n: calls.length, medianMs: totals.median, maxMs: totals.max,
    runMedianMs: part('runMs').median, indexMedianMs: part('indexMs').median, iconsMedianMs: part('iconsMs').median,
    encodeMedianMs: part('encodeMs').median,
    outsideMedianMs: stats(calls.map((c) => c.totalMs - c.runMs - c.encodeMs - c.gzipMs)).median,
  };
}

async function measure(label, programPath, opts, extraEnv) {
  const tmp = mkdtempSync(join(tmpdir(), `quorvane-wine-search-${label}-`));
  const home = join(tmp, 'home');
  mkdirSync(home, { recursive: true });
  const program = await startProgram(programPath, opts.tree, home, { QUORVANE_DEBUG: '1', ...extraEnv(home) });
  let agent = false;
  try {
    const ready = await waitIndexReady(program, 30 * 60 * 1000);
    await waitQuiet(program.proc.pid);
    const fresh = [];
    const repeated = [];
    agent = opts.newConnections ? false : new Agent({ keepAlive: true, maxSockets: 1 });
    // Each round asks a query the program has not seen (a trailing space changes
    // the cache key but not the search), then the same text again.
    for (let round = 0; round < opts.rounds; round++) {
      for (const q of QUERIES) {
        const text = q + ' '.repeat(round);
        fresh.push(await timedSearch(program, text, agent));
        repeated.push(await timedSearch(program, text, agent));
      }
    }
    return { label, program: programPath, entries: ready.status.count, fresh, repeated,
      freshSummary: summary(fresh), repeatedSummary: summary(repeated) };
  } finally {
    if (agent) agent.destroy();
    await program.stop();
    if (opts.log) writeFileSync(`${opts.log}-${label}.log`, program.lines.map((l) => l.line).join('\n') + '\n');
    rmSync(tmp, { recursive: true, force: true });
  }
}

function line(name, s) {
  const f = (x) => x.toFixed(2).padStart(7);
  return `${name.padEnd(22)}${f(s.medianMs)}${f(s.maxMs)}${f(s.runMedianMs)}${f(s.indexMedianMs)}`
    + `${f(s.iconsMedianMs)}${f(s.encodeMedianMs)}${f(s.outsideMedianMs)}`;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  for (const p of [opts.linux, opts.windows, opts.tree]) if (p && !existsSync(p)) throw new Error(`${p} does not exist`);
  const wrapper = join(here, 'lib', 'wine-quorvane');
  const linux = opts.linux ? await measure('linux', opts.linux, opts, () => ({})) : null;
  const windows = opts.windows ? await measure('windows', wrapper, opts, (home) => ({
    QUORVANE_EXE: opts.windows,
    WINEPREFIX: process.env.WINEPREFIX || join(home, 'wine-prefix'),
  })) : null;
  const ratio = (key) => (linux && windows ? windows[key].medianMs / linux[key].medianMs : NaN);
  const result = { tree: opts.tree, rounds: opts.rounds, newConnections: Boolean(opts.newConnections),
    queries: QUERIES, linux, windows,
    freshRatio: ratio('freshSummary'), repeatedRatio: ratio('repeatedSummary') };
  const runs = [linux, windows].filter(Boolean);
  console.log(`\nwine_search: ${runs.map((r) => `${r.entries} entries on ${r.label}`).join(', ')}; `
    + `${QUERIES.length} queries x ${opts.rounds} rounds`
    + `${opts.newConnections ? ', a connection per call' : ''}; milliseconds`);
  console.log(`${''.padEnd(22)} median    max    run  index  icons encode outside`);
  for (const r of runs) {
    console.log(line(`${r.label} fresh`, r.freshSummary));
    console.log(line(`${r.label} repeated`, r.repeatedSummary));
  }
  if (linux && windows) {
    console.log(`Wine / Linux median: fresh ${result.freshRatio.toFixed(2)}x, repeated ${result.repeatedRatio.toFixed(2)}x`);
  }
  mkdirSync(dirname(opts.out), { recursive: true });
  writeFileSync(opts.out, JSON.stringify(result, null, 2) + '\n');
  console.log(`written ${opts.out}`);
}

main().catch((err) => {
  console.error('wine_search:', err.message || err);
  process.exit(1);
});
