// The preview panel: resting the pointer on a file row or a clipboard card.
import { byId, api, errorText } from './state.js';
import { el, playAnimation, isRowActionTarget } from './dom.js';
import { formatSize, formatDateTime, looksLikeMarkdown, relativeFromSeconds } from './format.js';
import { pageLocale } from './locale.js';
import { markdownReady, renderMarkdownInto } from './markdown.js';
import { registerOverlay } from './modes.js';
import { setRowPointerHandlers } from './results.js';

const PREVIEW_DELAY_MS = 900;
const MAX_LINES = 60;
const PREVIEW_BLOCKED_EXT = ['.exe', '.dll', '.sys', '.bat', '.cmd', '.msi', '.msp', '.com', '.scr',
  '.ps1', '.vbs', '.lnk', '.reg'];
const PREVIEW_BLOCKED_MIME_PREFIXES = ['application/x-dosexec', 'application/x-msdownload',
  'application/x-ms-installer', 'application/x-executable'];

let previewTimer = 0;
let hideTimer = 0;
let fadeTimer = 0;
let previewFetchToken = 0;
let hoveredRow = -1;
let activeKey = '';
let panelHovered = false;

const panel = () => byId('preview-panel');

function extensionOf(path) {
  const p = String(path || '');
  const dot = p.lastIndexOf('.');
  const sep = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return dot > sep ? p.slice(dot).toLowerCase() : '';
}

export function canPreview(row) {
  if (!row) return false;
  if (row.type === 'clipboard-item') return Boolean(row.item);
  if (row.type !== 'file' || !row.path) return false;
  if (PREVIEW_BLOCKED_EXT.includes(extensionOf(row.path))) return false;
  const mime = String(row.mimeType || '').toLowerCase();
  return !PREVIEW_BLOCKED_MIME_PREFIXES.some((p) => mime.startsWith(p));
}

function rowKey(row, index) {
  if (row.type === 'clipboard-item') return 'clipboard:' + (row.id || String(index));
  return row.path;
}

function rowPointerEnter(row, index, event) {
  if (isRowActionTarget(event.target)) return;
  clearTimeout(hideTimer);
  panelHovered = false;
  if (!canPreview(row)) {
    hidePreview(false);
    return;
  }
  hoveredRow = index;
  if (activeKey && activeKey !== rowKey(row, index)) hidePreview(true);
  hoveredRow = index;
  clearTimeout(previewTimer);
  previewTimer = setTimeout(() => showPreview(row, index), PREVIEW_DELAY_MS);
}

function rowPointerMove(row, index, event) {
  if (isRowActionTarget(event.target)) {
    clearTimeout(previewTimer);
    return;
  }
  if (hoveredRow !== index) rowPointerEnter(row, index, event);
}

function rowPointerLeave(index) {
  if (hoveredRow === index) hoveredRow = -1;
  scheduleHide();
}

function scheduleHide() {
  clearTimeout(hideTimer);
  if (panelHovered) return;
  hideTimer = setTimeout(() => {
    if (!panelHovered) hidePreview(false);
  }, 160);
}

function openPanel() {
  clearTimeout(hideTimer);
  clearTimeout(fadeTimer);
  panelHovered = false;
  const p = panel();
  p.classList.remove('fading');
  if (p.hidden) {
    p.hidden = false;
    playAnimation(p, 'showing');
  }
}

export function hidePreview(immediate) {
  clearTimeout(hideTimer);
  clearTimeout(previewTimer);
  activeKey = '';
  hoveredRow = -1;
  const p = panel();
  if (!p || p.hidden) return;
  if (immediate) {
    clearTimeout(fadeTimer);
    p.hidden = true;
    p.classList.remove('fading', 'showing');
    return;
  }
  p.classList.add('fading');
  clearTimeout(fadeTimer);
  fadeTimer = setTimeout(() => {
    if (p.classList.contains('fading')) {
      p.hidden = true;
      p.classList.remove('fading', 'showing');
    }
  }, 180);
}

function setHeader(title, chips) {
  byId('preview-title').textContent = title;
  byId('preview-meta').replaceChildren(...chips.filter(Boolean).map((c) => el('span', 'chip', c)));
}

function setBody(...nodes) {
  byId('preview-body').replaceChildren(...nodes);
}

const placeholder = (text) => el('div', 'preview-placeholder', text);

function showPreview(row, index) {
  if (!canPreview(row)) {
    hidePreview(false);
    return;
  }
  clearTimeout(previewTimer);
  if (row.type === 'clipboard-item') {
    previewFetchToken += 1;
    activeKey = rowKey(row, index);
    setHeader(row.title || 'Clipboard item', []);
    setBody(placeholder('Loading preview…'));
    drawClipboardPreview(row);
    openPanel();
    return;
  }
  const getPreview = api('GetFilePreview');
  if (!getPreview) return;
  previewFetchToken += 1;
  const token = previewFetchToken;
  const title = row.title || row.path || 'Preview';
  setHeader(title, ['Loading preview…']);
  setBody(placeholder('Loading preview…'));
  openPanel();
  getPreview(row.path).then((answer) => {
    if (token !== previewFetchToken || !answer || typeof answer !== 'object') return;
    activeKey = answer.path || row.path;
    drawFilePreview(answer, row.title);
    openPanel();
  }, (err) => {
    if (token !== previewFetchToken) return;
    console.error('Preview error:', errorText(err));
    setHeader(title, []);
    setBody(placeholder('Preview unavailable'));
  });
}

function numberedPage(text, className) {
  const page = el('div', `preview-page ${className}`.trim());
  const lines = String(text).replace(/\r\n/g, '\n').split('\n').slice(0, MAX_LINES);
  lines.forEach((line, i) => {
    const row = el('div', 'line');
    row.appendChild(el('span', 'line-no', String(i + 1).padStart(2, ' ')));
    row.appendChild(el('span', 'line-text', line));
    page.appendChild(row);
  });
  return page;
}

function textPage(preview) {
  const text = String(preview.text || '');
  let page;
  if (looksLikeMarkdown(text) && markdownReady()) {
    page = el('div', 'preview-page markdown');
    renderMarkdownInto(page, text);
  } else {
    page = numberedPage(text, '');
  }
  if (preview.truncated) page.classList.add('truncated');
  const nodes = [page];
  if (preview.note && preview.note !== 'Binary content') nodes.push(el('div', 'preview-note', preview.note));
  return nodes;
}

const isImageUrl = (v) => typeof v === 'string' && /^data:image\/[a-z0-9.+-]+;base64,/i.test(v);

function drawFilePreview(p, givenTitle) {
  const title = givenTitle || p.name || p.path || 'Preview';
  const chips = [];
  if (Number(p.size) > 0) chips.push(formatSize(p.size));
  chips.push(p.mime ? String(p.mime).toUpperCase() : String(p.type || ''));
  if (Number(p.modTime) > 0) {
    const ms = Number(p.modTime) * 1000;
    chips.push(`${formatDateTime(ms, pageLocale(), { dateStyle: 'medium' })} ${formatDateTime(ms, pageLocale(), { timeStyle: 'short' })}`);
  }
  setHeader(title, chips);
  const note = p.note ? String(p.note) : '';
  switch (p.type) {
    case 'text':
      setBody(...textPage(p));
      break;
    case 'image':
      if (isImageUrl(p.dataUrl)) {
        const frame = el('div', 'preview-frame');
        const img = el('img', 'preview-image');
        img.alt = p.name || 'Image preview';
        img.src = p.dataUrl;
        frame.appendChild(img);
        setBody(frame, ...(note ? [el('div', 'preview-note', note)] : []));
      } else {
        setBody(placeholder(note || 'Image preview unavailable.'));
      }
      break;
    case 'pdf':
      if (p.text) {
        const nodes = [String(p.text).trim() ? numberedPage(p.text, 'pdf')
          : placeholder('No textual content detected in first page.')];
        if (note.trim()) nodes.push(el('div', 'preview-note', note));
        setBody(...nodes);
      } else {
        setBody(placeholder(note || 'PDF preview unavailable.'));
      }
      break;
    case 'blocked':
      setBody(placeholder(note || 'Preview disabled for this file type.'));
      break;
    case 'binary':
      setBody(placeholder(note || 'Binary content cannot be previewed.'));
      break;
    case 'directory':
      setBody(placeholder('Folder preview not available.'));
      break;
    case 'oversized':
    case 'oversized-image':
      setBody(placeholder(note || 'File too large for preview.'));
      break;
    default:
      setBody(placeholder(note || 'Preview unavailable for this file type.'));
  }
}

function drawClipboardPreview(row) {
  const item = row.item;
  const chips = [];
  if (Number(item.createdAt)) chips.push(`Copied ${relativeFromSeconds(item.createdAt)}`);
  chips.push(item.sourceApp, item.sourceTitle);
  if (item.mimeType) chips.push(String(item.mimeType).toUpperCase());
  else if (Array.isArray(item.subtypes)) chips.push(item.subtypes.join(' · '));
  setHeader(row.title || String(item.text || '') || 'Clipboard item', chips.map((c) => (c ? String(c) : '')));
  const nodes = [];
  if (isImageUrl(item.imageData)) {
    const frame = el('div', 'preview-frame');
    const img = el('img', 'preview-image');
    img.alt = 'Clipboard image';
    img.src = item.imageData;
    frame.appendChild(img);
    nodes.push(frame);
  }
  const text = String(item.text || '').trim();
  if (text) {
    if (looksLikeMarkdown(text) && markdownReady()) {
      const page = el('div', 'preview-page markdown');
      renderMarkdownInto(page, text);
      nodes.push(page);
    } else {
      nodes.push(el('pre', 'preview-pre', text));
    }
  }
  const files = Array.isArray(item.files) ? item.files.map(String) : [];
  if (files.length) {
    const list = el('div', 'preview-files');
    for (const f of files.slice(0, 6)) list.appendChild(el('div', 'preview-file', f));
    if (files.length > 6) list.appendChild(el('div', 'preview-file more', `+${files.length - 6} more`));
    nodes.push(list);
  }
  if (!nodes.length) nodes.push(placeholder('Nothing to preview.'));
  setBody(...nodes);
}

export function installPreviewPanel() {
  registerOverlay('preview', () => hidePreview(true));
  setRowPointerHandlers({ enter: rowPointerEnter, move: rowPointerMove, leave: rowPointerLeave });
  const p = panel();
  p.addEventListener('mouseenter', () => {
    panelHovered = true;
    clearTimeout(hideTimer);
  });
  p.addEventListener('mouseleave', () => {
    panelHovered = false;
    scheduleHide();
  });
  byId('result-list').addEventListener('mouseleave', () => scheduleHide());
  byId('result-list').addEventListener('scroll', () => hidePreview(true));
  window.addEventListener('resize', () => hidePreview(true));
}
