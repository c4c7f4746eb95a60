// One mode of the results area at a time, the overlays over it, and the result list
// choosing a row's renderer by its type. These modules load without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  registerMode, enterMode, leaveMode, leaveAll, activeMode, isActive, registerOverlay, hideOverlays,
} from '../../../frontend/js/modes.js';
import { registerRowType, rendererFor } from '../../../frontend/js/results.js';

// Modes that write what happens to them, and what they saw as active meanwhile.
const log = [];
for (const name of ['card', 'panel', 'list']) {
  registerMode(name, {
    enter: (...args) => {
      log.push([`enter ${name}`, activeMode(), ...args]);
      return `${name} shown`;
    },
    leave: (options) => log.push([`leave ${name}`, activeMode(), options]),
  });
}
const take = () => log.splice(0);

test('entering a mode leaves the active one first, and only that one', () => {
  leaveAll();
  take();
  assert.equal(enterMode('card', 'why?'), 'card shown');
  assert.deepEqual(take(), [['enter card', 'card', 'why?']]);
  enterMode('panel', 'signin', 'login');
  // While a mode is left it is no longer active; while one is entered it already is.
  assert.deepEqual(take(), [['leave card', null, undefined], ['enter panel', 'panel', 'signin', 'login']]);
  assert.ok(isActive('panel') && !isActive('card'));
});

test('entering the active mode again runs its enter only', () => {
  leaveAll();
  enterMode('list', 'a');
  take();
  enterMode('list', 'ab');
  assert.deepEqual(take(), [['enter list', 'list', 'ab']]);
});

test('leaving: only the active mode hears it, with the options given', () => {
  leaveAll();
  enterMode('card');
  take();
  leaveMode('panel');
  assert.deepEqual(take(), []);
  assert.equal(activeMode(), 'card');
  leaveMode('card', { retain: true });
  assert.deepEqual(take(), [['leave card', null, { retain: true }]]);
  assert.equal(activeMode(), null);
});

test('leave all leaves the active mode and is quiet when none is', () => {
  enterMode('panel');
  take();
  leaveAll();
  assert.deepEqual(take(), [['leave panel', null, undefined]]);
  leaveAll();
  assert.deepEqual(take(), []);
});

test('an unknown or doubly registered mode is refused by name', () => {
  leaveAll();
  assert.throws(() => enterMode('nowhere'), /unknown mode "nowhere"/);
  assert.throws(() => leaveMode('nowhere'), /unknown mode "nowhere"/);
  assert.throws(() => registerMode('card', { enter() {}, leave() {} }), /mode "card" is registered twice/);
  assert.throws(() => registerMode('half', { enter() {} }), /mode "half" needs an enter and a leave/);
  assert.equal(activeMode(), null);
});

test('overlays are hidden together', () => {
  const hidden = [];
  registerOverlay('preview-like', () => hidden.push('preview-like'));
  registerOverlay('menu-like', () => hidden.push('menu-like'));
  hideOverlays();
  assert.deepEqual(hidden, ['preview-like', 'menu-like']);
  assert.throws(() => registerOverlay('menu-like', () => {}), /overlay "menu-like" is registered twice/);
});

test('the result list picks the renderer by row type, a family by its prefix', () => {
  const renderer = (name) => ({ name, draw() {}, activate() {} });
  registerRowType('sample-file', renderer('file'));
  registerRowType('answer-', renderer('answers'));
  registerRowType('answer-colour', renderer('colour'));
  const cases = [
    ['sample-file', 'file'],
    ['answer-calculator', 'answers'],
    ['answer-colour', 'colour'],
    ['answer-', 'answers'],
  ];
  for (const [type, expected] of cases) assert.equal(rendererFor({ type }).name, expected, type);
});

test('a row of a type nobody registered is refused clearly', () => {
  for (const type of ['unheard-of', 'sample', '', undefined]) {
    assert.throws(() => rendererFor({ type }), new RegExp(`no renderer for rows of type "${type ?? ''}"`));
  }
  assert.throws(() => registerRowType('sample-file', { draw() {}, activate() {} }),
    /rows of type "sample-file" are registered twice/);
  assert.throws(() => registerRowType('drawn-only', { draw() {} }), /need a draw and an activate function/);
});
