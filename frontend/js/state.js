// The page's global state and its access to the bridge. Every module reads and
// writes the same `S` (which card or panel is shown is modes.js's to say); nothing
// here touches the DOM at import time.

export const WINDOW_WIDTH = 700;
export const CLOSED_HEIGHT = 70;
export const OPEN_HEIGHT = 600;
export const ROUTE_DEBOUNCE_MS = 200;
export const STATUS_POLL_MS = 2000;
export const PROGRESS_HIDE_MS = 800;
export const KEY_MOVE_THROTTLE_MS = 50;

export const S = {
  currentQuery: '',
  searchSequence: 0,
  isResultsVisible: false,
  currentResults: [],
  selectedIndex: -1,
  indexReady: false,
  knownIndexCount: 0,
  lastProgress: null,
  progressHideTimer: 0,
  ignoreNextBlur: false,
  windowHasFocus: true,
  platform: 'linux',
};

// The rows the list holds and the selected one change only through these two, so
// that a list and its selection never disagree.
export function setListRows(rows) {
  S.currentResults = rows;
  S.selectedIndex = rows.length ? 0 : -1;
}
export function clearListRows() {
  setListRows([]);
}

export function byId(id) {
  return document.getElementById(id);
}

// A bound operation, or null while the bridge does not offer it.
export function api(name) {
  const app = window.quorvane && window.quorvane.App;
  return app && typeof app[name] === 'function' ? app[name] : null;
}

export function shellOp(name) {
  const shell = window.quorvane && window.quorvane.shell;
  return shell && typeof shell[name] === 'function' ? shell[name] : null;
}

export function errorText(err) {
  if (err && typeof err === 'object' && 'message' in err) return String(err.message || '');
  return err === undefined || err === null ? '' : String(err);
}

export function searchInput() {
  return byId('search-input');
}
