// Pure text helpers shared by the views. No DOM, so they run under node as well.
import { intlLocale } from './localetag.js';

const FILETIME_UNIX_OFFSET_MS = 11644473600000;
const DAY_MS = 86400000;

// A failing Intl never costs a render: the plain number or date stands in.
export function formatCount(n, locale) {
  const value = Number(n) || 0;
  try {
    return new Intl.NumberFormat(intlLocale(locale)).format(value);
  } catch (_) {
    return String(value);
  }
}

export function formatDateTime(ms, locale, options = {}) {
  const date = new Date(Number(ms));
  try {
    return date.toLocaleString(intlLocale(locale), options);
  } catch (_) {
    return Number.isNaN(date.getTime()) ? '' : date.toISOString();
  }
}

// Cuts by characters (code points), appending "..." when something was cut.
export function cutText(text, max) {
  const chars = Array.from(String(text || ''));
  if (chars.length <= max) return chars.join('');
  return chars.slice(0, max).join('') + '...';
}

export function fileTimeToMs(fileTime) {
  return Number(fileTime) / 10000 - FILETIME_UNIX_OFFSET_MS;
}

// Whole-unit ladder used by file rows: years, months, days, hours, minutes.
export function relativeFromMs(ms, now = Date.now()) {
  const elapsed = now - ms;
  if (!(elapsed > 0)) return 'Just now';
  const days = Math.floor(elapsed / DAY_MS);
  const years = Math.floor(days / 365);
  if (years > 0) return `${years}y ago`;
  const months = Math.floor(days / 30);
  if (months > 0) return `${months}mo ago`;
  if (days > 0) return `${days}d ago`;
  const hours = Math.floor(elapsed / 3600000);
  if (hours > 0) return `${hours}h ago`;
  const minutes = Math.floor(elapsed / 60000);
  if (minutes > 0) return `${minutes}m ago`;
  return 'Just now';
}

// The clipboard and sign-in ladder on Unix seconds.
export function relativeFromSeconds(seconds, now = Date.now()) {
  const elapsed = Math.floor(now / 1000 - Number(seconds));
  if (!(elapsed >= 60)) return 'just now';
  const minutes = Math.floor(elapsed / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.floor(months / 12)}y ago`;
}

export function percentOf(current, total) {
  const cur = Number(current) || 0;
  const denom = Math.max(Number(total) || 0, cur);
  if (denom <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((cur / denom) * 100)));
}

const PHASE_LABELS = {
  scan: 'Scanning filesystem',
  cache_load: 'Loading cache',
  path_rebuild: 'Rebuilding paths',
  cache_save: 'Saving cache',
  path_cache: 'Updating path cache',
  finalize: 'Finalizing index',
};

export function phaseLabel(phase) {
  if (!phase) return 'Building index';
  if (Object.prototype.hasOwnProperty.call(PHASE_LABELS, phase)) return PHASE_LABELS[phase];
  return String(phase).toLowerCase().split('_').filter(Boolean)
    .map((part) => part[0].toUpperCase() + part.slice(1)).join(' ');
}

export function progressPlaceholder(event) {
  if (!event) return 'Building index...';
  const label = event.message || phaseLabel(event.phase);
  if (event.determinate && Number(event.total) !== 0) {
    return `${label} (${percentOf(event.current, event.total)}%)`;
  }
  return label || 'Building index...';
}

// Splits a shown text into plain and matched pieces: the query is taken literally,
// untrimmed, and compared without regard to case.
export function highlightPieces(text, query) {
  const source = String(text ?? '');
  const needle = String(query ?? '');
  if (!needle || !source) return [{ text: source, match: false }];
  const lowerSource = source.toLowerCase();
  const lowerNeedle = needle.toLowerCase();
  // Case folding that changes lengths would misplace the marks; show such text plain.
  if (lowerSource.length !== source.length || lowerNeedle.length !== needle.length) {
    return [{ text: source, match: false }];
  }
  const pieces = [];
  let from = 0;
  for (;;) {
    const at = lowerSource.indexOf(lowerNeedle, from);
    if (at < 0) break;
    if (at > from) pieces.push({ text: source.slice(from, at), match: false });
    pieces.push({ text: source.slice(at, at + needle.length), match: true });
    from = at + needle.length;
  }
  if (from < source.length) pieces.push({ text: source.slice(from), match: false });
  return pieces.length ? pieces : [{ text: source, match: false }];
}

// Windows paths keep the "file:///C:\..." form; POSIX paths already start with "/".
export function fileUrl(path) {
  const p = String(path || '');
  return p.startsWith('/') ? 'file://' + p : 'file:///' + p;
}

export function isDrivePath(path) {
  return /^[A-Za-z]:[\\/]/.test(String(path || ''));
}

// The secondary line of a file row: the drive prefix is dropped on Windows paths.
export function displayPath(path) {
  const p = String(path || '');
  return isDrivePath(p) && p.length > 3 ? p.slice(3) : p;
}

export function parentFolder(path) {
  const p = String(path || '');
  const at = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
  if (at < 0) return p;
  if (at === 0) return p.slice(0, 1);
  return p.slice(0, at);
}

export function baseName(path) {
  const p = String(path || '');
  return p.slice(Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/')) + 1);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(size) {
  let value = Number(size);
  if (!Number.isFinite(value) || value <= 0) return '';
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  let text = value.toFixed(decimals);
  if (text.includes('.')) text = text.replace(/\.0+$/, '');
  return `${text} ${SIZE_UNITS[unit]}`;
}

const MARKDOWN_PATTERNS = [
  /^#{1,6} /m,
  /\*\*[^*\n]+\*\*/,
  /(^|[^*])\*[^*\n]+\*(?!\*)/,
  /\[[^\]\n]+\]\([^)\n]+\)/,
  /^[-*+] /m,
  /^\d+\. /m,
  /^> /m,
  /```[\s\S]*?```/,
  /`[^`\n]+`/,
];

export function looksLikeMarkdown(text) {
  const t = String(text || '');
  if (t.length < 20) return false;
  let hits = 0;
  for (const pattern of MARKDOWN_PATTERNS) {
    if (pattern.test(t)) hits += 1;
    if (hits >= 2) return true;
  }
  return false;
}

// Markup tags removed by text scanning only (nothing is parsed or loaded), every run
// of white space collapsed into one blank.
export function plainTextOf(text) {
  return String(text || '').replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim();
}
