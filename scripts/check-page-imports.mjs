#!/usr/bin/env node
// Fails when the page's modules import each other in a circle, printing each circle
// found, when a module imports one of a higher layer than its own, or when a module
// imports a file that does not exist.
// Usage: scripts/check-page-imports.mjs [page-folder]   (default: frontend)
//
// Only static imports count (`import … from`, `import '…'`, `export … from`): they
// are what a module needs before it can run. Dynamic import() of the vendored
// libraries happens later and leads nowhere back into the page.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIPPED_FOLDERS = new Set(['node_modules', 'dist', 'vendor']);

// The page's layers, lowest first. A module may import its own layer and those
// below, never one above; a module named nowhere is a pure helper of the lowest
// layer (format.js, rows.js, quick.js, …), so a new module that needs more says
// where it belongs here.
export const LAYERS = [
  ['js/state.js', 'js/dom.js'],
  ['js/modes.js', 'js/tips.js'],
  ['js/area.js', 'js/results.js'],
  ['js/assistant.js', 'js/banner.js', 'js/clipboard.js', 'js/login.js', 'js/preview.js', 'js/searchrows.js',
    'js/web.js'],
  ['js/router.js'],
  ['app.js'],
];

function layerOf(module) {
  const at = LAYERS.findIndex((names) => names.includes(module));
  return at < 0 ? 0 : at;
}

function moduleFiles(root, dir = root) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!SKIPPED_FOLDERS.has(entry.name)) files.push(...moduleFiles(root, path));
    } else if (/\.m?js$/.test(entry.name)) {
      files.push(path);
    }
  }
  return files;
}

// Block comments and whole-line comments go first, so an import quoted in a
// comment does not count.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
}

const STATIC_IMPORT = /^\s*(?:import|export)\b(?:[^'"`;]*?\bfrom)?\s*(['"])([^'"]+)\1/gm;

export function importsOf(text) {
  return [...stripComments(text).matchAll(STATIC_IMPORT)].map((m) => m[2]);
}

// graph: Map file -> [file it imports]. Returns the strongly connected components
// that hold a circle, each as one circle through all of its members' first path.
export function findCycles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const components = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) || []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const members = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      members.push(member);
    } while (member !== node);
    const selfLoop = (graph.get(node) || []).includes(node);
    if (members.length > 1 || selfLoop) components.push(new Set(members));
  };
  for (const node of [...graph.keys()].sort()) {
    if (!index.has(node)) visit(node);
  }
  return components.map((members) => circleIn(graph, members));
}

// One concrete circle inside a component: from its first member (by name) along
// imports that stay inside the component, breadth first, back to the start.
function circleIn(graph, members) {
  const start = [...members].sort()[0];
  const previous = new Map();
  const queue = [start];
  while (queue.length) {
    const node = queue.shift();
    for (const next of graph.get(node) || []) {
      if (!members.has(next)) continue;
      if (next === start) {
        const path = [start];
        for (let at = node; at !== start; at = previous.get(at)) path.splice(1, 0, at);
        path.push(start);
        return { members: [...members].sort(), circle: path };
      }
      if (!previous.has(next)) {
        previous.set(next, node);
        queue.push(next);
      }
    }
  }
  return { members: [...members].sort(), circle: [start, start] };
}

export function checkPage(root) {
  const files = moduleFiles(root);
  const graph = new Map();
  const missing = [];
  for (const file of files) {
    const targets = [];
    for (const spec of importsOf(readFileSync(file, 'utf8'))) {
      if (!spec.startsWith('.')) continue;
      const target = resolve(dirname(file), spec);
      if (!existsSync(target)) {
        missing.push(`${relative(root, file)} imports ${spec}, which does not exist`);
        continue;
      }
      targets.push(relative(root, target));
    }
    graph.set(relative(root, file), targets);
  }
  const upward = [];
  for (const [from, targets] of graph) {
    for (const to of targets) {
      if (layerOf(to) > layerOf(from)) upward.push(`${from} (layer ${layerOf(from)}) imports ${to} (layer ${layerOf(to)})`);
    }
  }
  return { modules: graph.size, missing, cycles: findCycles(graph), upward };
}

function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  const root = resolve(process.argv[2] || join(here, '..', 'frontend'));
  const { modules, missing, cycles, upward } = checkPage(root);
  for (const line of missing) console.error(`page imports: ${line}`);
  for (const line of upward) console.error(`page imports: upward: ${line}`);
  for (const { members, circle } of cycles) {
    console.error(`page imports: circle ${circle.join(' -> ')}`);
    if (members.length > circle.length - 1) console.error(`  (modules tied in it: ${members.join(', ')})`);
  }
  if (missing.length || cycles.length || upward.length) process.exit(1);
  console.log(`page imports: ${modules} modules, no circle, none upward`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
