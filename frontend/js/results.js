// The result list: drawing rows, the header labels, selection, activation and the
// context menu of file rows.
import { S, byId, api, errorText, searchInput } from './state.js';
import { el, fillHighlighted, copyText, openExternal, flashCopied } from './dom.js';
import {
  formatCount, fileTimeToMs, relativeFromMs, displayPath, fileUrl, parentFolder,
} from './format.js';
import { countLabel, thumbGeometry, FREQUENT_LAUNCH_THRESHOLD } from './rows.js';
import { svgGlyph, fileGlyphName, instantGlyphName, quickGlyphName } from './glyphs.js';
import { openArea, closeArea } from './area.js';
import { dismissLogin } from './login.js';
import { leaveWebMode } from './web.js';
import { hidePreview, rowPointerEnter, rowPointerMove, rowPointerLeave } from './preview.js';
import {
  drawClipboardRow, clipboardCountLabel, clipboardEmptyState, copyClipboardRow,
  closeClipboardMenus, isClipboardActionTarget,
} from './clipboard.js';
import { refreshTranslateLabels } from './locale.js';
import { refreshTip } from './tips.js';
import { markRowsPainted } from './timing.js';

const locale = () => navigator.language || undefined;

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

// Extensions worth suggesting where the program runs: Linux has no ".exe", its
// launchers are desktop entries, scripts and AppImages.
const EMPTY_STATE_EXTENSIONS = {
  windows: ['.exe', '.app', '.pdf'],
  linux: ['.desktop', '.sh', '.pdf'],
};

function searchEmptyState() {
  const box = el('div', 'empty-state');
  box.appendChild(svgGlyph('search', 'empty-illustration'));
  box.appendChild(el('h3', 'empty-title', 'No results found'));
  const p = el('p', 'empty-text', 'Try refining your keywords or search by extension with ');
  const [first, second, third] = EMPTY_STATE_EXTENSIONS[S.platform] || EMPTY_STATE_EXTENSIONS.windows;
  p.appendChild(el('span', 'hint-chip', first));
  p.appendChild(document.createTextNode(', '));
  p.appendChild(el('span', 'hint-chip', second));
  p.appendChild(document.createTextNode(' or '));
  p.appendChild(el('span', 'hint-chip', third));
  p.appendChild(document.createTextNode('.'));
  box.appendChild(p);
  return box;
}

// Shows the empty state of the current mode with an open area.
function showEmptyList() {
  S.currentResults = [];
  S.selectedIndex = -1;
  byId('result-list').replaceChildren(S.clipboardMode ? clipboardEmptyState() : searchEmptyState());
  byId('result-list').scrollTop = 0;
  setPosition();
  openArea();
}

export function renderResults(rows, counts = {}) {
  dismissLogin();
  if (S.webModeActive) leaveWebMode({ retain: true });
  hidePreview(true);
  closeClipboardMenus();
  const list = byId('result-list');
  if (!rows.length) {
    byId('count-label').textContent = S.clipboardMode ? clipboardCountLabel([]) : '0 results';
    showEmptyList();
    return;
  }
  S.currentResults = rows;
  S.selectedIndex = 0;
  if (S.clipboardMode) {
    byId('count-label').textContent = clipboardCountLabel(rows);
  } else {
    const instant = counts.instant ?? rows.filter((r) => r.type.startsWith('instant-')).length;
    const quick = counts.quick ?? rows.filter((r) => r.type === 'quick-action').length;
    const files = counts.files ?? rows.length - instant - quick;
    byId('count-label').textContent = countLabel(instant, files, quick, locale());
  }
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

function query() {
  return S.clipboardMode ? S.clipboardSearch : S.currentQuery;
}

function drawRow(row, index) {
  let node;
  if (row.type === 'clipboard-item') node = drawClipboardRow(row, index, S.clipboardSearch);
  else if (row.type === 'quick-action') node = drawQuickRow(row);
  else if (row.type === 'file') node = drawFileRow(row);
  else node = drawInstantRow(row);
  node.dataset.index = String(index);
  node.setAttribute('role', 'option');
  if (index === S.selectedIndex) node.classList.add('selected');
  attachRowHandlers(node, row, index);
  return node;
}

function rowShell(kind) {
  const node = el('div', `row row-${kind}`);
  const icon = el('div', 'row-icon');
  const body = el('div', 'row-body');
  node.append(icon, body);
  return { node, icon, body };
}

let swatchCounter = 0;

// Only a real colour value reaches the style, never anything that could load.
function swatchFill(color) {
  const fill = color.preview || color.hex || color.rgb;
  return fill && window.CSS && CSS.supports('color', fill) ? fill : '';
}

function colourSwatch(color) {
  const fill = swatchFill(color);
  const swatch = el('span', 'swatch');
  // Each swatch carries its own gradient, drawn from its own colour.
  swatchCounter += 1;
  swatch.dataset.swatch = String(swatchCounter);
  swatch.style.borderColor = fill;
  swatch.style.background =
    `radial-gradient(circle, color-mix(in srgb, ${fill} 95%, transparent) 0%, color-mix(in srgb, ${fill} 20%, transparent) 100%)`;
  return swatch;
}

function drawInstantRow(row) {
  const { node, icon, body } = rowShell('instant');
  node.classList.add(`instant-${row.instantType}`);
  if (row.instantType === 'color' && row.color && swatchFill(row.color)) icon.appendChild(colourSwatch(row.color));
  else icon.appendChild(svgGlyph(instantGlyphName(row.instantType)));
  const head = el('div', 'row-title');
  head.appendChild(el('span', 'row-title-text', row.title));
  head.appendChild(el('span', 'badge badge-instant', 'Instant'));
  body.appendChild(head);
  if (row.subtitle) body.appendChild(fillHighlighted(el('div', 'row-sub'), row.subtitle, query()));
  if (row.details.length) {
    const details = el('div', 'row-details');
    for (const d of row.details) {
      const item = el('span', 'detail');
      item.appendChild(el('span', 'detail-label', d.label));
      item.appendChild(fillHighlighted(el('span', 'detail-value'), d.value, query()));
      details.appendChild(item);
    }
    body.appendChild(details);
  }
  return node;
}

function drawQuickRow(row) {
  const { node, icon, body } = rowShell('quick');
  if (row.entry && row.entry.id === 'tallowmere') node.classList.add('accent');
  if (row.image) {
    const img = el('img', 'row-image');
    img.loading = 'lazy';
    img.alt = '';
    img.src = row.image;
    icon.appendChild(img);
  } else {
    icon.appendChild(svgGlyph(quickGlyphName(row.icon)));
  }
  const head = el('div', 'row-title');
  head.appendChild(fillHighlighted(el('span', 'row-title-text'), row.title, query()));
  head.appendChild(el('span', 'badge badge-quick', 'Quick Action'));
  body.appendChild(head);
  body.appendChild(fillHighlighted(el('div', 'row-sub'), row.description, query()));
  body.appendChild(el('div', 'row-meta', row.meta));
  return node;
}

function drawFileRow(row) {
  const { node, icon, body } = rowShell('file');
  if (row.iconData) {
    const img = el('img', 'row-image');
    img.loading = 'lazy';
    img.alt = '';
    img.src = row.iconData;
    icon.appendChild(img);
  } else {
    icon.appendChild(svgGlyph(fileGlyphName(row.isDir ? 'folder' : row.iconCategory)));
  }
  const head = el('div', 'row-title');
  head.appendChild(fillHighlighted(el('span', 'row-title-text'), row.title, query()));
  if (row.launchCount >= FREQUENT_LAUNCH_THRESHOLD) {
    node.classList.add('frequent');
    const badge = el('span', 'badge badge-frequent');
    badge.appendChild(el('span', 'dot'));
    badge.appendChild(document.createTextNode('Frequent'));
    head.appendChild(badge);
  }
  body.appendChild(head);
  body.appendChild(fillHighlighted(el('div', 'row-sub'), displayPath(row.path), query()));
  const meta = el('div', 'row-meta');
  const parts = [];
  if (row.launchCount > 0) {
    const text = row.launchCount === 1 ? 'Launched once' : `Launched ${formatCount(row.launchCount, locale())}x`;
    const span = el('span', 'meta-part', text);
    span.title = text;
    parts.push(span);
  }
  if (row.lastLaunched > 0) {
    const when = row.lastLaunched * 1000;
    const span = el('span', 'meta-part', `Last launched ${relativeFromMs(when)}`);
    span.title = `Last launched ${new Date(when).toLocaleString()}`;
    parts.push(span);
  } else if (row.modTime) {
    parts.push(el('span', 'meta-part', `Updated ${relativeFromMs(fileTimeToMs(row.modTime))}`));
  }
  parts.forEach((part, i) => {
    if (i > 0) meta.appendChild(el('span', 'meta-sep', '•'));
    meta.appendChild(part);
  });
  if (parts.length) body.appendChild(meta);
  return node;
}

function attachRowHandlers(node, row, index) {
  node.addEventListener('click', (event) => {
    if (row.type === 'clipboard-item') {
      if (isClipboardActionTarget(event.target)) return;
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
    if (row.type === 'file') openContextMenu(row, event.clientX, event.clientY);
  });
  node.addEventListener('mouseenter', (event) => rowPointerEnter(row, index, event));
  node.addEventListener('mousemove', (event) => rowPointerMove(row, index, event));
  node.addEventListener('mouseleave', () => rowPointerLeave(index));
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
  hidePreview(true);
  closeClipboardMenus();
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

function focusFieldSoon(ms) {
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

export async function executeRow(row, index, { close, node }) {
  if (row.type === 'clipboard-item') {
    await copyClipboardRow(row, node || rowNode(index));
    focusFieldSoon(80);
    return;
  }
  if (row.type.startsWith('instant-')) {
    await copyText(row.copyValue || row.value || row.title);
    const target = node || rowNode(index);
    if (target) flashCopied(target);
    focusFieldSoon(80);
    return;
  }
  const isQuick = row.type === 'quick-action';
  if (isQuick) {
    const launch = api('LaunchCommand');
    if (!launch) {
      focusFieldSoon(80);
      return;
    }
    if (!row.launchTarget) return;
    try {
      await launch(row.launchTarget, row.args);
    } catch (err) {
      console.error('Failed to execute result:', errorText(err));
    }
    recordLaunch(row.launchTarget);
  } else if (row.type === 'file' && row.path) {
    try {
      await openExternal(fileUrl(row.path));
    } catch (err) {
      console.error('Failed to execute result:', errorText(err));
    }
    recordLaunch(row.path);
  }
  if (close || isQuick) {
    clearFieldForClose();
    closeArea();
    refreshTip(true);
    focusFieldSoon(80);
  } else {
    focusFieldSoon(100);
  }
}

function recordLaunch(path) {
  const record = api('RecordLaunch');
  if (!record) return;
  record(path).catch((err) => console.error('Failed to record launch:', errorText(err)));
}

// Context menu of a file row.
let menuRow = null;

export function isContextMenuOpen() {
  return !byId('context-menu').hidden;
}

export function closeContextMenu() {
  byId('context-menu').hidden = true;
  menuRow = null;
}

function openContextMenu(row, x, y) {
  const menu = byId('context-menu');
  menuRow = row;
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  menu.hidden = false;
  const rect = menu.getBoundingClientRect();
  if (rect.right > window.innerWidth) menu.style.left = `${x - rect.width}px`;
  if (rect.bottom > window.innerHeight) menu.style.top = `${y - rect.height}px`;
}

// An App method the menu calls with a path; its failure is shown to the user, who
// asked for it.
async function callWithAlert(method, path, failure) {
  const call = api(method);
  if (!call) return;
  try {
    await call(path);
  } catch (err) {
    window.alert(failure + errorText(err));
  }
}

async function runMenuAction(action) {
  const row = menuRow;
  closeContextMenu();
  if (!row) return;
  switch (action) {
    case 'open':
      openExternal(fileUrl(row.path)).catch((err) => console.error('Failed to open file:', errorText(err)));
      break;
    case 'location':
      openExternal(fileUrl(parentFolder(row.path)))
        .catch((err) => console.error('Failed to open file location:', errorText(err)));
      break;
    case 'admin':
      await callWithAlert('RunAsAdministrator', row.path, 'Failed to run as administrator: ');
      break;
    case 'copy-path':
      await copyText(row.path);
      break;
    case 'copy-name':
      await copyText(row.title);
      break;
    case 'properties':
      await callWithAlert('ShowFileProperties', row.path, 'Failed to show file properties: ');
      break;
    default:
      break;
  }
}

export function installContextMenu() {
  const menu = byId('context-menu');
  menu.addEventListener('click', (event) => {
    const item = event.target.closest('[data-action]');
    if (item) runMenuAction(item.dataset.action);
  });
  document.addEventListener('mousedown', (event) => {
    if (isContextMenuOpen() && !menu.contains(event.target)) closeContextMenu();
  });
}

