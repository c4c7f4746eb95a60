// The import check of the page: it must find a circle however the modules spell
// their imports, and pass a page whose imports run one way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'scripts', 'check-page-imports.mjs');

function checkFolder(files) {
  const root = mkdtempSync(join(tmpdir(), 'qv-page-'));
  try {
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, name)), { recursive: true });
      writeFileSync(join(root, name), text);
    }
    const run = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
    return { status: run.status, out: run.stdout + run.stderr };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('a circle is reported with its path, whatever the import looks like', () => {
  const cases = [
    ['two modules', {
      'app.js': "import { a } from './js/a.js';\n",
      'js/a.js': "import { b } from './b.js';\nexport const a = 1;\n",
      'js/b.js': "import {\n  a,\n} from './a.js';\nexport const b = 2;\n",
    }, 'js/a.js -> js/b.js -> js/a.js'],
    ['through a re-export and a bare import', {
      'js/a.js': "export { c } from './c.js';\n",
      'js/c.js': "import './d.js';\nexport const c = 3;\n",
      'js/d.js': "import * as all from \"./a.js\";\n",
    }, 'js/a.js -> js/c.js -> js/d.js -> js/a.js'],
    ['a module importing itself', {
      'js/self.js': "import { x } from './self.js';\nexport const x = 1;\n",
    }, 'js/self.js -> js/self.js'],
  ];
  for (const [name, files, circle] of cases) {
    const { status, out } = checkFolder(files);
    assert.equal(status, 1, name);
    assert.match(out, new RegExp(`circle ${circle.replaceAll('.', '\\.')}`), name);
  }
});

test('one-way imports pass; commented imports, libraries and dynamic imports do not count', () => {
  const { status, out } = checkFolder({
    'app.js': "import { a } from './js/a.js';\nimport { b } from './js/b.js';\n",
    'js/a.js': "import { b } from './b.js';\n// import { app } from '../app.js';\nexport const a = 1;\n",
    'js/b.js': "/* import { a } from './a.js'; */\nconst lib = () => import('./a.js');\nexport const b = 2;\n",
    'node_modules/x/index.js': "import './index.js';\n",
  });
  assert.equal(status, 0, out);
  assert.match(out, /3 modules, no circle, none upward/);
});

test('a module importing one of a higher layer is reported, even without a circle', () => {
  const { status, out } = checkFolder({
    'js/state.js': "import { enterMode } from './modes.js';\nexport const S = {};\n",
    'js/modes.js': 'export function enterMode() {}\n',
    'js/router.js': "import { S } from './state.js';\nimport { enterMode } from './modes.js';\n",
  });
  assert.equal(status, 1, out);
  assert.match(out, /upward: js\/state\.js \(layer 0\) imports js\/modes\.js \(layer 1\)/);
  assert.doesNotMatch(out, /js\/router\.js/);
});

test('an import of a file that does not exist fails the check', () => {
  const { status, out } = checkFolder({ 'js/a.js': "import { gone } from './gone.js';\n" });
  assert.equal(status, 1);
  assert.match(out, /js\/a\.js imports \.\/gone\.js, which does not exist/);
});
