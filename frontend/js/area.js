// The results area: opening and closing it, its header labels, the window's size
// and the busy indicator of the search bar.
import {
  S, byId, shellOp, errorText, WINDOW_WIDTH, CLOSED_HEIGHT, OPEN_HEIGHT, clearListRows,
} from './state.js';
import { playAnimation } from './dom.js';
import { thumbGeometry } from './rows.js';
import { isActive, leaveAll, hideOverlays } from './modes.js';

let closeTimers = [];
// Height the closed window needs beyond the search bar's (the update banner's), 0 for none.
let extraClosedHeight = () => 0;

export function setClosedHeightSource(fn) {
  extraClosedHeight = fn;
}

export function setWindowHeight(height) {
  const setSize = shellOp('WindowSetSize');
  if (!setSize) return;
  setSize(WINDOW_WIDTH, height).catch((err) => console.error('Window resize failed:', errorText(err)));
}

export function closedHeight() {
  return extraClosedHeight() || CLOSED_HEIGHT;
}

function updateBrand() {
  byId('app').classList.toggle('expanded', S.isResultsVisible || isActive('web'));
}

export function setPosition() {
  const count = S.currentResults.length;
  const label = byId('position-label');
  const thumb = byId('scroll-thumb');
  if (!count || S.selectedIndex < 0) {
    label.textContent = '0 / 0';
    thumb.style.height = '0%';
    thumb.style.top = '0%';
    return;
  }
  label.textContent = `${S.selectedIndex + 1} / ${count}`;
  const g = thumbGeometry(S.selectedIndex, count);
  thumb.style.height = `${g.height}%`;
  thumb.style.top = `${g.top}%`;
}

export function resetListHeader(countText = '0 results') {
  byId('count-label').textContent = countText;
  byId('position-label').textContent = '0 / 0';
  const thumb = byId('scroll-thumb');
  thumb.style.height = '0%';
  thumb.style.top = '0%';
}

export function openArea() {
  for (const t of closeTimers) clearTimeout(t);
  closeTimers = [];
  const area = byId('results');
  area.classList.remove('closing', 'collapsing');
  if (!S.isResultsVisible || area.hidden) {
    S.isResultsVisible = true;
    area.hidden = false;
    playAnimation(area, 'opening');
  }
  updateBrand();
  // Opening an open area only sets the size again.
  setWindowHeight(OPEN_HEIGHT);
}

export function closeArea() {
  busyReset(S.searchSequence);
  if (!S.isResultsVisible) return;
  S.isResultsVisible = false;
  leaveAll();
  hideOverlays();
  updateBrand();
  const area = byId('results');
  const list = byId('result-list');
  area.classList.add('closing');
  Array.from(list.children).forEach((row, n) => {
    row.style.animationDelay = `${n * 12}ms`;
  });
  closeTimers.push(setTimeout(() => {
    area.classList.add('collapsing');
    clearListRows();
    list.replaceChildren();
    setPosition();
  }, 120));
  closeTimers.push(setTimeout(() => {
    area.hidden = true;
    area.classList.remove('closing', 'collapsing', 'opening');
    closeTimers = [];
    setWindowHeight(closedHeight());
  }, 320));
}

// The window's size while the area is closed follows the update banner.
export function refreshClosedSize() {
  if (!S.isResultsVisible) setWindowHeight(closedHeight());
}

let busyTimer = 0;
let emptyTimer = 0;
const BUSY_STATES = ['busy-searching', 'busy-complete', 'busy-empty'];

// Cancels pending removals and takes every state off but `keep`.
function clearBusy(keep = null) {
  clearTimeout(busyTimer);
  clearTimeout(emptyTimer);
  byId('search-bar').classList.remove(...BUSY_STATES.filter((state) => state !== keep));
}

function setBusy(state) {
  clearBusy(state);
  const bar = byId('search-bar');
  // The searching sweep loops: begun again while it runs, it goes on rather than
  // jumping back to its start.
  if (state === 'busy-searching' && bar.classList.contains(state)) return;
  playAnimation(bar, state);
}

export function busyBegin(pass) {
  if (pass !== S.searchSequence) return;
  setBusy('busy-searching');
}

export function busyComplete(pass) {
  if (pass !== S.searchSequence) return;
  setBusy('busy-complete');
  busyTimer = setTimeout(() => {
    if (pass === S.searchSequence) byId('search-bar').classList.remove('busy-complete');
  }, 680);
}

export function busyEmpty(pass) {
  if (pass !== S.searchSequence) return;
  clearBusy();
  emptyTimer = setTimeout(() => {
    if (pass === S.searchSequence) setBusy('busy-empty');
  }, 260);
}

export function busyReset(pass) {
  if (pass !== S.searchSequence) return;
  clearBusy();
}
