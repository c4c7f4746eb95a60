// Turning answers into rows: instant answers, file records and their order.
// Pure logic, no DOM.
import { stripCommandExtension } from './quick.js';
import { formatCount } from './format.js';

export const FREQUENT_LAUNCH_THRESHOLD = 5;
export const MAX_INSTANT_DETAILS = 4;
const EXECUTABLE_EXTENSIONS = ['.exe', '.msi', '.msc', '.cmd', '.bat', '.com', '.ps1'];

const trimmed = (v) => (v === undefined || v === null ? '' : String(v).trim());
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function normalizeInstantResults(answer) {
  if (!Array.isArray(answer)) return [];
  const rows = [];
  for (const result of answer) {
    if (!isRecord(result)) continue;
    const type = result.type ? String(result.type).toLowerCase() : 'generic';
    const details = [];
    for (const d of Array.isArray(result.details) ? result.details : []) {
      if (!isRecord(d)) continue;
      const label = trimmed(d.label);
      const value = trimmed(d.value);
      if (!label && !value) continue;
      details.push({ label, value, copyValue: trimmed(d.copyValue) });
    }
    let color = null;
    if (isRecord(result.color)) {
      const c = {
        hex: trimmed(result.color.hex), rgb: trimmed(result.color.rgb),
        hsl: trimmed(result.color.hsl), preview: trimmed(result.color.preview),
      };
      if (c.hex || c.rgb || c.hsl || c.preview) color = c;
    }
    const title = trimmed(result.title);
    const subtitle = trimmed(result.subtitle);
    const value = result.value === undefined || result.value === null ? '' : String(result.value);
    const copyValue = trimmed(result.copyValue) || value || title || subtitle;
    const shownDetails = details.slice(0, MAX_INSTANT_DETAILS);
    if (!title && !subtitle && !shownDetails.length) continue;
    rows.push({
      type: 'instant-' + type, instantType: type, title, subtitle, value, copyValue,
      details: shownDetails, color, metadata: isRecord(result.metadata) ? result.metadata : {},
    });
  }
  return rows;
}

export function fileRow(info) {
  return {
    type: 'file',
    iconCategory: String(info.IconPath || ''),
    iconData: String(info.IconData || ''),
    title: String(info.Name || ''),
    path: String(info.Path || ''),
    modTime: Number(info.ModTime) || 0,
    isDir: Boolean(info.IsDir),
    attributes: Number(info.Attributes) || 0,
    launchCount: Number(info.LaunchCount) || 0,
    lastLaunched: Number(info.LastLaunched) || 0,
    matchedBy: String(info.MatchedBy || ''),
  };
}

// The records of a SearchFiles answer: a table of rows in the order of its
// "fields". Its icons travel as keys: "iconKeys" lists the answer's keys and a row's
// IconKey is a position there (-1: none); iconOf(key) gives the data URL the page
// holds for a key, or '' (the row then shows its glyph). Each row becomes the record
// with all its fields again, IconData filled from the key. A plain list of records is
// taken as it is.
export function answerRecords(answer, iconOf = () => '') {
  if (Array.isArray(answer)) return answer.filter(isRecord);
  if (!isRecord(answer) || !Array.isArray(answer.fields) || !Array.isArray(answer.rows)) return [];
  const keys = Array.isArray(answer.iconKeys) ? answer.iconKeys : [];
  const iconAt = (at) => {
    const key = Number.isInteger(at) && at >= 0 ? keys[at] : undefined;
    return typeof key === 'string' ? String(iconOf(key) || '') : '';
  };
  const { fields } = answer;
  return answer.rows.filter((row) => Array.isArray(row) && row.length === fields.length).map((row) => {
    const record = {};
    fields.forEach((field, i) => {
      if (field === 'IconKey') record.IconData = iconAt(row[i]);
      else if (typeof field === 'string') record[field] = row[i];
    });
    return record;
  });
}

// The distinct icon keys a SearchFiles answer names.
export function answerIconKeys(answer) {
  if (!isRecord(answer) || !Array.isArray(answer.iconKeys)) return [];
  return [...new Set(answer.iconKeys.filter((key) => typeof key === 'string' && key !== ''))];
}

export function fileRows(answer, iconOf) {
  return answerRecords(answer, iconOf).map(fileRow);
}

function extensionOf(name, path) {
  const pick = (text) => {
    const at = text.lastIndexOf('.');
    if (at < 0 || at === text.length - 1) return null;
    return text.slice(at);
  };
  if (name.includes('.')) return pick(name);
  return pick(path);
}

export function executableScore(row, query, strippedQuery) {
  if (row.isDir) return 0;
  const name = row.title.toLowerCase();
  const path = row.path.toLowerCase();
  const ext = extensionOf(name, path);
  const base = stripCommandExtension(name);
  let score = 0;
  if (ext && EXECUTABLE_EXTENSIONS.includes(ext)) {
    score += 10;
    if (name === query) score += 80;
    if (base === strippedQuery) score += 120;
    else if (base.startsWith(strippedQuery)) score += 60;
    else if (name.startsWith(query)) score += 40;
    if (path.includes('\\windows\\system32\\')) score += 6;
    else if (path.includes('\\windows\\')) score += 3;
  } else if (base === strippedQuery) {
    score += 8;
  }
  return score;
}

// Stable: rows of equal score keep the order of the answer.
export function preferExecutables(rows, rawQuery) {
  const query = String(rawQuery ?? '').trim().toLowerCase();
  const stripped = stripCommandExtension(query);
  return rows
    .map((row, index) => ({ row, index, score: executableScore(row, query, stripped) }))
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((s) => s.row);
}

export function countLabel(instant, files, quick, locale) {
  const fmt = (n) => formatCount(n, locale);
  const parts = [];
  if (instant > 0) parts.push(instant === 1 ? '1 instant answer' : `${fmt(instant)} instant answers`);
  if (files > 0) parts.push(files === 1 ? '1 result' : `${fmt(files)} results`);
  if (quick > 0) parts.push(quick === 1 ? '1 quick action' : `${quick} quick actions`);
  return parts.length ? parts.join(' + ') : '0 results';
}

export function thumbGeometry(selected, count) {
  if (count <= 0) return { height: 0, top: 0 };
  const height = Math.max(5, Math.min(100, (10 / count) * 100));
  const top = count === 1 ? 0 : (Math.max(0, selected) / (count - 1)) * (100 - height);
  return { height, top };
}
