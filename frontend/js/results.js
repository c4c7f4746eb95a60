// The result list: rows drawn by the renderer registered for their type, selection,
// activation and the field's clearing when a row closes the launcher. The list knows
// no row type itself; the search rows and the clipboard cards register theirs.
import { S, byId, searchInput, clearListRows, setListRows } from './state.js';
import { isRowActionTarget } from './dom.js';
import { openArea, setPosition } from './area.js';
import { hideOverlays } from './modes.js';
import { refreshTranslateLabels } from './locale.js';
import { markRowsPainted } from './timing.js';

// type (or a prefix ending in "-", for a family of types) -> renderer
const renderers = new Map();

// renderer: {
//   draw(row, index)                  the row's node, without index, role or selection
//   activate(row, index, { close, node })  Enter or a click; close: Enter asked for it
//   contextMenu(row, x, y)            optional, a right click on the row
//   clickAtOnce                       true: a click activates at once, without the blur
//                                     (a click on the row's own buttons is theirs)
// }
export function registerRowType(type, renderer) {
  if (typeof renderer?.draw !== 'function' || typeof renderer?.activate !== 'function') {
    throw new Error(`rows of type "${type}" need a draw and an activate function`);
  }
  if (renderers.has(type)) throw new Error(`rows of type "${type}" are registered twice`);
  renderers.set(type, renderer);
}

export function rendererFor(row) {
  const type = String(row?.type ?? '');
  const exact = renderers.get(type);
  if (exact) return exact;
  const family = type.includes('-') ? renderers.get(type.slice(0, type.indexOf('-') + 1)) : undefined;
  if (family) return family;
  throw new Error(`no renderer for rows of type "${type}"`);
}

// The preview follows the pointer over rows; it installs these.
let pointer = { enter() {}, move() {}, leave() {} };
export function setRowPointerHandlers(handlers) {
  pointer = handlers;
}

// Shows an empty list (the state the caller drew) with an open area.
function showEmptyList(emptyState) {
  clearListRows();
  byId('result-list').replaceChildren(emptyState());
  byId('result-list').scrollTop = 0;
  setPosition();
  openArea();
}

// label: the count label's text; emptyState(): the node shown for no rows.
export function renderResults(rows, { label, emptyState }) {
  hideOverlays();
  const list = byId('result-list');
  byId('count-label').textContent = label;
  if (!rows.length) {
    showEmptyList(emptyState);
    return;
  }
  setListRows(rows);
  const shown = Math.min(rows.length, FIRST_DRAWN_ROWS);
  const fragment = document.createDocumentFragment();
  for (let index = 0; index < shown; index++) fragment.appendChild(drawRow(rows[index], index));
  // Scrolled to the top before the rows change: scrolling after would lay out
  // the new rows at once instead of with the next frame.
  list.scrollTop = 0;
  list.replaceChildren(fragment);
  deferRows(rows, shown);
  setPosition();
  refreshTranslateLabels();
  openArea();
  markRowsPainted();
}

// A list is drawn in two steps: the rows the window can show at once, then, a frame
// after those are on screen, the rest, so that a long answer does not hold back the
// rows the user sees. Anything that needs a later row draws the rest first. Ten rows
// of the smallest kind (one line, 44 pixels with their gap) fill the list's 420.
const FIRST_DRAWN_ROWS = 10;
let deferred = null;

function deferRows(rows, from) {
  deferred = null;
  if (from >= rows.length) return;
  const pending = { rows, from, after: byId('result-list').lastElementChild };
  deferred = pending;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (deferred === pending) drawDeferredRows();
  }));
}

function drawDeferredRows() {
  const pending = deferred;
  deferred = null;
  if (!pending) return;
  const list = byId('result-list');
  // The list went on to show something else: these rows belong to nothing now.
  if (list.lastElementChild !== pending.after) return;
  const fragment = document.createDocumentFragment();
  for (let index = pending.from; index < pending.rows.length; index++) {
    fragment.appendChild(drawRow(pending.rows[index], index));
  }
  list.appendChild(fragment);
}

function drawRow(row, index) {
  const renderer = rendererFor(row);
  const node = renderer.draw(row, index);
  node.dataset.index = String(index);
  node.setAttribute('role', 'option');
  if (index === S.selectedIndex) node.classList.add('selected');
  attachRowHandlers(node, row, index, renderer);
  return node;
}

function attachRowHandlers(node, row, index, renderer) {
  node.addEventListener('click', (event) => {
    if (renderer.clickAtOnce) {
      if (isRowActionTarget(event.target)) return;
      executeRow(row, index, { close: false, node });
      return;
    }
    node.classList.add('motion-blur');
    setTimeout(() => {
      node.classList.remove('motion-blur');
      executeRow(row, index, { close: false, node });
    }, 300);
  });
  node.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    if (renderer.contextMenu) renderer.contextMenu(row, event.clientX, event.clientY);
  });
  node.addEventListener('mouseenter', (event) => pointer.enter(row, index, event));
  node.addEventListener('mousemove', (event) => pointer.move(row, index, event));
  node.addEventListener('mouseleave', () => pointer.leave(index));
}

let moveLocked = false;

export function moveSelection(target) {
  const count = S.currentResults.length;
  if (!count || moveLocked) return;
  const next = Math.max(0, Math.min(count - 1, target));
  moveLocked = true;
  const unlock = () => { moveLocked = false; };
  requestAnimationFrame(unlock);
  // A hidden page draws no frames; never stay locked for long.
  setTimeout(unlock, 100);
  hideOverlays();
  S.selectedIndex = next;
  drawDeferredRows();
  const list = byId('result-list');
  let selectedNode = null;
  for (const node of list.querySelectorAll('.row')) {
    const on = Number(node.dataset.index) === next;
    node.classList.toggle('selected', on);
    if (on) selectedNode = node;
  }
  if (selectedNode) {
    const top = selectedNode.offsetTop;
    const bottom = top + selectedNode.offsetHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  }
  setPosition();
}

function rowNode(index) {
  drawDeferredRows();
  return byId('result-list').querySelector(`.row[data-index="${index}"]`);
}

export function activateSelected() {
  const row = S.currentResults[S.selectedIndex];
  if (!row) return;
  const node = rowNode(S.selectedIndex);
  if (node) {
    node.classList.add('selecting');
    setTimeout(() => node.classList.remove('selecting'), 280);
  }
  executeRow(row, S.selectedIndex, { close: true, node });
}

function executeRow(row, index, { close, node }) {
  return rendererFor(row).activate(row, index, { close, node: node || rowNode(index) });
}

export function focusFieldSoon(ms) {
  setTimeout(() => searchInput().focus(), ms);
}

// Clearing the field as part of closing also retires the pass that filled it, so a
// file search still on its way cannot open the list again.
export function clearFieldForClose() {
  const input = searchInput();
  input.value = '';
  cancelPendingRoute();
  S.currentQuery = '';
  S.searchSequence += 1;
}

let cancelRouteHook = () => {};
export function setCancelRouteHook(fn) {
  cancelRouteHook = fn;
}
function cancelPendingRoute() {
  cancelRouteHook();
}
