// The rows of the search: instant answers, quick actions and files, how each is drawn
// and what activating it does, the context menu of file rows and the empty state.
import { S, byId, api, errorText } from './state.js';
import { el, fillHighlighted, copyText, openExternal, flashCopied } from './dom.js';
import {
  formatCount, formatDateTime, fileTimeToMs, relativeFromMs, displayPath, fileUrl, parentFolder,
} from './format.js';
import { pageLocale } from './locale.js';
import { countLabel, FREQUENT_LAUNCH_THRESHOLD } from './rows.js';
import { svgGlyph, fileGlyphName, instantGlyphName, quickGlyphName } from './glyphs.js';
import { closeArea } from './area.js';
import { runAsAdministratorLabel } from './filemenu.js';
import { registerRowType, renderResults, clearFieldForClose, focusFieldSoon } from './results.js';
import { refreshTip } from './tips.js';
import { noteLaunch } from './quickstate.js';

const query = () => S.currentQuery;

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

// Draws the search's rows with their count label; counts left out are counted from the rows.
export function renderSearchRows(rows, counts = {}) {
  let label = '0 results';
  if (rows.length) {
    const instant = counts.instant ?? rows.filter((r) => r.type.startsWith('instant-')).length;
    const quick = counts.quick ?? rows.filter((r) => r.type === 'quick-action').length;
    const files = counts.files ?? rows.length - instant - quick;
    label = countLabel(instant, files, quick, pageLocale());
  }
  renderResults(rows, { label, emptyState: searchEmptyState });
}

function rowShell(kind) {
  const node = el('div', `row row-${kind}`);
  const icon = el('div', 'row-icon');
  const body = el('div', 'row-body');
  node.append(icon, body);
  return { node, icon, body };
}

// The row's own picture when it has one (loaded only once it scrolls into view),
// otherwise the named glyph.
function fillRowIcon(icon, imageURL, glyphName) {
  if (imageURL) {
    const img = el('img', 'row-image');
    img.loading = 'lazy';
    img.alt = '';
    img.src = imageURL;
    icon.appendChild(img);
  } else {
    icon.appendChild(svgGlyph(glyphName));
  }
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
  fillRowIcon(icon, row.image, quickGlyphName(row.icon));
  const head = el('div', 'row-title');
  head.appendChild(fillHighlighted(el('span', 'row-title-text'), row.title, query()));
  head.appendChild(el('span', 'badge badge-quick', 'Quick Action'));
  body.appendChild(head);
  body.appendChild(fillHighlighted(el('div', 'row-sub'), row.description, query()));
  body.appendChild(el('div', 'row-meta', row.meta));
  return node;
}

// Why a file the typed text does not spell is a result at all.
const MATCH_NOTES = { accents: 'matched ignoring accents', typo: 'matched allowing one typo' };

function drawFileRow(row) {
  const { node, icon, body } = rowShell('file');
  fillRowIcon(icon, row.iconData, fileGlyphName(row.isDir ? 'folder' : row.iconCategory));
  const head = el('div', 'row-title');
  head.appendChild(fillHighlighted(el('span', 'row-title-text'), row.title, query()));
  const note = MATCH_NOTES[row.matchedBy];
  if (note) {
    const mark = el('span', 'match-mark', '≈');
    mark.title = note;
    mark.setAttribute('aria-label', note);
    head.appendChild(mark);
  }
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
    const text = row.launchCount === 1 ? 'Launched once' : `Launched ${formatCount(row.launchCount, pageLocale())}x`;
    const span = el('span', 'meta-part', text);
    span.title = text;
    parts.push(span);
  }
  if (row.lastLaunched > 0) {
    const when = row.lastLaunched * 1000;
    const span = el('span', 'meta-part', `Last launched ${relativeFromMs(when)}`);
    span.title = `Last launched ${formatDateTime(when, pageLocale())}`;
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

// After a launch: Enter (close) and quick actions close the launcher, a click on a
// file keeps it open.
function afterLaunch(close) {
  if (close) {
    clearFieldForClose();
    closeArea();
    refreshTip(true);
    focusFieldSoon(80);
  } else {
    focusFieldSoon(100);
  }
}

async function activateInstant(row, index, { node }) {
  await copyText(row.copyValue || row.value || row.title);
  if (node) flashCopied(node);
  focusFieldSoon(80);
}

// An installed application starts through its desktop entry, anything else as a
// command with its arguments.
async function activateQuick(row) {
  const app = row.application;
  const launch = app ? api('LaunchApplication') : api('LaunchCommand');
  if (!launch) {
    focusFieldSoon(80);
    return;
  }
  if (!row.launchTarget) return;
  try {
    await (app ? launch(app.id, app.action) : launch(row.launchTarget, row.args));
  } catch (err) {
    console.error('Failed to execute result:', errorText(err));
  }
  recordLaunch(row.launchTarget);
  afterLaunch(true);
}

// The desktop entry of an installed application starts the application, as its
// quick-action row does; any other file opens with the desktop's handler.
async function activateFile(row, index, { close }) {
  if (row.path) {
    const launch = row.application && api('LaunchApplication');
    try {
      await (launch ? launch(row.application.id, '') : openExternal(fileUrl(row.path)));
    } catch (err) {
      console.error('Failed to execute result:', errorText(err));
    }
    recordLaunch(row.path);
  }
  afterLaunch(close);
}

function recordLaunch(path) {
  const record = api('RecordLaunch');
  if (!record) return;
  record(path).then((answer) => noteLaunch(path, answer),
    (err) => console.error('Failed to record launch:', errorText(err)));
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
  const admin = menu.querySelector('[data-action="admin"]');
  const label = runAsAdministratorLabel(row, S.platform);
  admin.hidden = !label;
  admin.textContent = label;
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

export function installSearchRows() {
  registerRowType('instant-', { draw: drawInstantRow, activate: activateInstant });
  registerRowType('quick-action', { draw: drawQuickRow, activate: activateQuick });
  registerRowType('file', { draw: drawFileRow, activate: activateFile, contextMenu: openContextMenu });

  const menu = byId('context-menu');
  menu.addEventListener('click', (event) => {
    const item = event.target.closest('[data-action]');
    if (item) runMenuAction(item.dataset.action);
  });
  document.addEventListener('mousedown', (event) => {
    if (isContextMenuOpen() && !menu.contains(event.target)) closeContextMenu();
  });
}

