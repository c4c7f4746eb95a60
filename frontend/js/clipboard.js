// Clipboard mode: the history drawn as cards with their own actions.
import { byId, api, errorText } from './state.js';
import { el, fillHighlighted, copyText, flashCopied } from './dom.js';
import { cutText, relativeFromSeconds, formatCount, plainTextOf, baseName } from './format.js';
import { svgGlyph } from './glyphs.js';
import { registerMode, enterMode, isActive, registerOverlay } from './modes.js';
import { registerRowType, renderResults, focusFieldSoon } from './results.js';
import { translateLabel, pageLocale } from './locale.js';

let cache = [];
let search = '';
let aiMenuIndex = -1;
let moreMenuIndex = -1;
let loadSequence = 0;

const isImageData = (v) => typeof v === 'string' && /^data:image\/[a-z0-9.+-]+;base64,/i.test(v);
const filesOf = (item) => (Array.isArray(item.files) ? item.files.map(String) : []);

export function primaryText(item) {
  const text = String(item.text || '').trim();
  if (text) return text;
  if (item.imageData || item.type === 'image') {
    const w = Number(item.imageWidth) || 0;
    const h = Number(item.imageHeight) || 0;
    return w && h ? `Image ${w}×${h}` : 'Image';
  }
  const files = filesOf(item);
  if (!files.length) return 'Files';
  if (files.length === 1) return files[0];
  return `${files.length} files`;
}

export function clipboardRow(item, sectionLabel) {
  const files = filesOf(item);
  const primary = primaryText(item);
  const title = primary ? cutText(primary, 150) : 'Clipboard item';
  const sourceParts = [String(item.sourceApp || '').trim(), cutText(String(item.sourceTitle || '').trim(), 60)]
    .filter(Boolean);
  let subtitle = sourceParts.join(' • ');
  if (!subtitle && files.length) subtitle = files.slice(0, 3).map(baseName).join(', ');
  subtitle = subtitle ? cutText(subtitle, 100) : '';
  const isImage = Boolean(item.imageData) || item.type === 'image';
  const meta = [];
  const createdAt = Number(item.createdAt) || 0;
  if (createdAt) meta.push(`Copied ${relativeFromSeconds(createdAt)}`);
  if (item.mimeType) meta.push(String(item.mimeType));
  else if (isImage) meta.push('image/png');
  if (Array.isArray(item.subtypes) && item.subtypes.length) meta.push(item.subtypes.map(String).join(' · '));
  let icon;
  if (isImage && isImageData(item.imageData)) icon = { kind: 'image', accent: 'image', data: item.imageData };
  else if (files.length) icon = { kind: 'badge', accent: 'files', label: files.length === 1 ? 'FILE' : `${files.length}F` };
  else if (item.rtf) icon = { kind: 'badge', accent: 'rtf', label: 'RTF' };
  else icon = { kind: 'badge', accent: 'text', label: 'TXT' };
  let accentBadge = '';
  if (item.pinned) accentBadge = 'Pinned';
  else if (files.length > 1) accentBadge = String(files.length);
  return {
    type: 'clipboard-item', id: String(item.id || ''), item, pinned: Boolean(item.pinned),
    title, subtitle, meta, icon, accentBadge, createdAt,
    sourceApp: String(item.sourceApp || ''), sectionLabel,
  };
}

export function clipboardRows(items) {
  const list = Array.isArray(items) ? items.filter((i) => i && typeof i === 'object') : [];
  const pinned = list.filter((i) => i.pinned);
  const others = list.filter((i) => !i.pinned);
  const rows = pinned.map((item, n) => clipboardRow(item, n === 0 ? 'Pinned' : ''));
  others.forEach((item, n) => rows.push(clipboardRow(item, n === 0 && pinned.length ? 'Recent' : '')));
  return rows;
}

function clipboardCountLabel(rows) {
  const n = rows.length;
  let label = n === 1 ? '1 clipboard item' : `${formatCount(n, pageLocale())} clipboard items`;
  const pinned = rows.filter((r) => r.pinned).length;
  if (pinned) label += ` · ${pinned} pinned`;
  return label;
}

function clipboardEmptyState() {
  const box = el('div', 'empty-state');
  box.appendChild(svgGlyph('clipboard', 'empty-illustration'));
  box.appendChild(el('h3', 'empty-title', 'Clipboard is calm.'));
  const p = el('p', 'empty-text', 'Use ');
  p.appendChild(el('span', 'hint-chip', 'clipboard:'));
  p.appendChild(document.createTextNode(' to capture your next copy. Items will appear here instantly.'));
  box.appendChild(p);
  return box;
}

// search: the text after "clipboard:".
export function enterClipboardMode(text) {
  enterMode('clipboard', text);
}

function enter(text) {
  search = text;
  loadSequence += 1;
  const mine = loadSequence;
  const getItems = api('GetClipboardItems');
  if (!getItems) {
    console.error('Clipboard bridge unavailable');
    cache = [];
    drawFromCache();
    return;
  }
  getItems(search).then((answer) => {
    if (mine !== loadSequence || !isActive('clipboard')) return;
    cache = Array.isArray(answer) ? answer : [];
    drawFromCache();
  }, (err) => {
    if (mine !== loadSequence || !isActive('clipboard')) return;
    console.error('Failed to load clipboard items:', errorText(err));
    cache = [];
    drawFromCache();
  });
}

// An answer still on its way is dropped.
function leave() {
  loadSequence += 1;
  search = '';
}

export function onClipboardUpdated(payload) {
  cache = Array.isArray(payload) ? payload : [];
  if (isActive('clipboard')) drawFromCache();
}

function drawFromCache() {
  aiMenuIndex = -1;
  moreMenuIndex = -1;
  const rows = clipboardRows(cache);
  renderResults(rows, { label: clipboardCountLabel(rows), emptyState: clipboardEmptyState });
}

export function clipboardMenusOpen() {
  return aiMenuIndex >= 0 || moreMenuIndex >= 0;
}

export function closeClipboardMenus() {
  aiMenuIndex = -1;
  moreMenuIndex = -1;
  for (const menu of document.querySelectorAll('.clip-menu')) menu.hidden = true;
}

function cardMenu(index, kind) {
  return byId('result-list').querySelector(`.row[data-index="${index}"] .clip-menu-${kind}`);
}

function toggleMenu(index, kind) {
  const isOpen = kind === 'ai' ? aiMenuIndex === index : moreMenuIndex === index;
  closeClipboardMenus();
  if (isOpen) return;
  const menu = cardMenu(index, kind);
  if (!menu) return;
  menu.hidden = false;
  if (kind === 'ai') aiMenuIndex = index;
  else moreMenuIndex = index;
}

function copySource(row) {
  const text = String(row.item.text || '').trim();
  if (text) return text;
  return filesOf(row.item).join('\n');
}

async function copyClipboardRow(row, node) {
  const text = copySource(row);
  if (!text) {
    console.error('Clipboard item has no textual content to copy');
    return;
  }
  if (await copyText(text) && node) flashCopied(node);
}

async function copyPlain(row, node) {
  let text = plainTextOf(row.item.text);
  if (!text) text = filesOf(row.item).join('\n');
  if (text && await copyText(text) && node) flashCopied(node);
}

function togglePin(row) {
  const op = api(row.pinned ? 'UnpinClipboardItem' : 'PinClipboardItem');
  if (!op) return;
  op(row.id).catch((err) => console.error('Failed to toggle pin:', errorText(err)));
}

function deleteRow(row) {
  const op = api('DeleteClipboardItem');
  if (!op) return;
  op(row.id).catch((err) => console.error('Failed to delete clipboard item:', errorText(err)));
}

function iconButton(className, glyph, title, label) {
  const button = el('button', `clip-btn ${className}`);
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', label);
  button.appendChild(svgGlyph(glyph));
  return button;
}

function menuItem(text, action, extra = '') {
  const item = el('button', `clip-menu-item ${extra}`.trim(), text);
  item.type = 'button';
  item.dataset.clipAction = action;
  return item;
}

function drawClipboardRow(row, index) {
  const node = el('div', 'row row-clipboard');
  if (row.pinned) node.classList.add('pinned');
  if (row.sectionLabel) {
    node.classList.add('has-section');
    node.appendChild(el('div', 'section-label', row.sectionLabel));
  }
  const icon = el('div', `row-icon clip-icon accent-${row.icon.accent}`);
  if (row.icon.kind === 'image') {
    const img = el('img', 'clip-thumb');
    img.alt = '';
    img.loading = 'lazy';
    img.src = row.icon.data;
    icon.appendChild(img);
  } else {
    icon.appendChild(el('span', 'clip-badge', row.icon.label));
  }
  const body = el('div', 'row-body');
  const head = el('div', 'row-title');
  head.appendChild(fillHighlighted(el('span', 'row-title-text'), row.title, search));
  if (row.accentBadge) head.appendChild(el('span', 'badge badge-accent', row.accentBadge));
  body.appendChild(head);
  if (row.subtitle) body.appendChild(fillHighlighted(el('div', 'row-sub'), row.subtitle, search));
  if (row.meta.length) {
    const meta = el('div', 'row-meta');
    row.meta.forEach((m, i) => {
      if (i > 0) meta.appendChild(el('span', 'meta-sep', '·'));
      meta.appendChild(el('span', 'meta-part', m));
    });
    body.appendChild(meta);
  }

  const actions = el('div', 'clip-actions');
  actions.dataset.rowActions = '';
  const copy = iconButton('clip-copy', 'copy', 'Copy to clipboard', 'Copy');
  const pinLabel = row.pinned ? 'Unpin' : 'Pin';
  const pin = iconButton('clip-pin', 'pin', pinLabel, pinLabel);
  if (row.pinned) pin.classList.add('active');
  const aiGroup = el('div', 'clip-group ai-group');
  const aiButton = iconButton('clip-ai', 'spark', 'Ask AI', 'Ask AI');
  const aiMenu = el('div', 'clip-menu clip-menu-ai');
  aiMenu.hidden = true;
  const translate = menuItem(translateLabel(), 'translate', 'translate-entry');
  translate.title = translateLabel();
  translate.setAttribute('aria-label', translateLabel());
  aiMenu.append(menuItem('Summarize', 'summarize'), translate, menuItem('Improve', 'improve'),
    menuItem('Explain', 'explain'));
  aiGroup.append(aiButton, aiMenu);
  const moreGroup = el('div', 'clip-group more-group');
  const moreButton = iconButton('clip-more', 'more', 'More actions', 'More actions');
  const moreMenu = el('div', 'clip-menu clip-menu-more');
  moreMenu.hidden = true;
  moreMenu.append(menuItem('Copy plain text', 'plain'), menuItem('Delete', 'delete', 'warning'));
  moreGroup.append(moreButton, moreMenu);
  actions.append(copy, pin, aiGroup, moreGroup);

  copy.addEventListener('click', () => copyClipboardRow(row, node));
  pin.addEventListener('click', () => togglePin(row));
  aiButton.addEventListener('click', () => toggleMenu(index, 'ai'));
  moreButton.addEventListener('click', () => toggleMenu(index, 'more'));
  aiMenu.addEventListener('click', (event) => {
    const item = event.target.closest('[data-clip-action]');
    if (!item) return;
    closeClipboardMenus();
    if (row.id) enterMode('assistant', { clipboardRow: row, action: item.dataset.clipAction });
  });
  moreMenu.addEventListener('click', (event) => {
    const item = event.target.closest('[data-clip-action]');
    if (!item) return;
    closeClipboardMenus();
    if (item.dataset.clipAction === 'plain') copyPlain(row, node);
    else deleteRow(row);
  });

  node.append(icon, body, actions);
  return node;
}

async function activateRow(row, index, { node }) {
  await copyClipboardRow(row, node);
  focusFieldSoon(80);
}

export function installClipboard() {
  registerMode('clipboard', { enter, leave });
  registerOverlay('clipboard-menus', closeClipboardMenus);
  registerRowType('clipboard-item', { draw: drawClipboardRow, activate: activateRow, clickAtOnce: true });
  // A click outside a card's open menu group closes that menu.
  document.addEventListener('mousedown', (event) => {
    if (aiMenuIndex >= 0) {
      const group = byId('result-list').querySelector(`.row[data-index="${aiMenuIndex}"] .ai-group`);
      if (!group || !group.contains(event.target)) {
        aiMenuIndex = -1;
        if (group) group.querySelector('.clip-menu').hidden = true;
      }
    }
    if (moreMenuIndex >= 0) {
      const group = byId('result-list').querySelector(`.row[data-index="${moreMenuIndex}"] .more-group`);
      if (!group || !group.contains(event.target)) {
        moreMenuIndex = -1;
        if (group) group.querySelector('.clip-menu').hidden = true;
      }
    }
  });
}
