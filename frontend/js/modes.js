// What the results area shows besides the plain list: one mode at a time (the
// assistant card, the web card, the sign-in panel, the clipboard history), and the
// overlays that float over whatever is shown (the preview, a card's menu).
//
// A mode registers how it is entered and left. Entering one leaves the mode that
// was active first, so no panel has to know which others exist; leaving is only
// ever asked of the active mode, so a mode's leave may assume it was shown. While
// a mode's leave runs it is no longer active, and while its enter runs it already is.
// No DOM and no imports: this module loads on its own.

const modes = new Map();
const overlays = new Map();
let active = null;

function known(name) {
  const mode = modes.get(name);
  if (!mode) throw new Error(`unknown mode "${name}"`);
  return mode;
}

export function registerMode(name, { enter, leave }) {
  if (typeof enter !== 'function' || typeof leave !== 'function') {
    throw new Error(`mode "${name}" needs an enter and a leave function`);
  }
  if (modes.has(name)) throw new Error(`mode "${name}" is registered twice`);
  modes.set(name, { enter, leave });
}

export function activeMode() {
  return active;
}

export function isActive(name) {
  return active === name;
}

// Leaves the active mode first unless it is this one; entering the active mode again
// only runs its enter (a new question, a new clipboard filter). Returns what enter returns.
export function enterMode(name, ...args) {
  const mode = known(name);
  if (active !== null && active !== name) leaveMode(active);
  active = name;
  return mode.enter(...args);
}

// Nothing happens when the mode is not the active one. `options` go to its leave.
export function leaveMode(name, options) {
  const mode = known(name);
  if (active !== name) return;
  active = null;
  mode.leave(options);
}

export function leaveAll() {
  if (active !== null) leaveMode(active);
}

export function registerOverlay(name, hide) {
  if (typeof hide !== 'function') throw new Error(`overlay "${name}" needs a hide function`);
  if (overlays.has(name)) throw new Error(`overlay "${name}" is registered twice`);
  overlays.set(name, hide);
}

// Hides every overlay at once, as the list changing under them asks.
export function hideOverlays() {
  for (const hide of overlays.values()) hide();
}
