// Quick-action catalogue matching and availability. Pure logic: the catalogue for
// the platform is chosen once at start from the shell's Platform answer.
import { WINDOWS_QUICK_ACTIONS } from './catalog-windows.js';
import { LINUX_QUICK_ACTIONS } from './catalog-linux.js';

export const QUICK_ACTION_MAX_RESULTS = 5;
const COMMAND_EXTENSIONS = ['.exe', '.msc', '.msi', '.bat', '.cmd', '.com', '.ps1'];

export function catalogFor(platform) {
  return platform === 'windows' ? WINDOWS_QUICK_ACTIONS : LINUX_QUICK_ACTIONS;
}

export function stripCommandExtension(text) {
  for (const ext of COMMAND_EXTENSIONS) {
    if (text.endsWith(ext)) return text.slice(0, -ext.length);
  }
  return text;
}

export function normalizeQuickText(text) {
  return stripCommandExtension(String(text ?? '').toLowerCase().trim());
}

export function scoreQuickAction(entry, plain, normalized) {
  let best = 0;
  const raise = (score) => { if (score > best) best = score; };
  const title = entry.title.toLowerCase();
  const normTitle = normalizeQuickText(entry.title);
  if (title === plain || normTitle === normalized) {
    raise(8);
  } else if (title.startsWith(plain) || plain.startsWith(title)) {
    raise(6);
  } else if (normTitle.startsWith(normalized) || normalized.startsWith(normTitle)) {
    raise(6);
  }
  if (entry.id === normalized || entry.id === plain) raise(7);
  for (const keyword of entry.keywords || []) {
    const lower = String(keyword).toLowerCase();
    const norm = normalizeQuickText(keyword);
    if (!norm) continue;
    if (lower === plain || norm === normalized) raise(6);
    else if (norm.startsWith(normalized)) raise(4);
    else if (normalized.startsWith(norm)) raise(4);
    else if (lower.startsWith(plain) || plain.startsWith(lower)) raise(3);
    else if (norm.includes(normalized) || normalized.includes(norm)) raise(2);
  }
  const description = String(entry.description || '').toLowerCase();
  if (description.includes(plain) || description.includes(normalized)) raise(2);
  return best;
}

// Availability: id -> { available, resolvedPath }.
export function defaultAvailability(catalog) {
  const map = new Map();
  for (const entry of catalog) {
    if (!entry.detect || entry.detect.assume) {
      map.set(entry.id, { available: true, resolvedPath: '' });
    }
  }
  return map;
}

export function isAvailable(entry, availability) {
  const known = availability.get(entry.id);
  if (known) return Boolean(known.available);
  return !entry.detect || Boolean(entry.detect.assume);
}

export function matchQuickActions(query, catalog, availability) {
  const plain = String(query ?? '').toLowerCase().trim();
  const normalized = normalizeQuickText(query);
  if (normalized.length < 2) return [];
  const scored = [];
  catalog.forEach((entry, index) => {
    if (!isAvailable(entry, availability)) return;
    const score = scoreQuickAction(entry, plain, normalized);
    if (score > 0) scored.push({ entry, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.entry.priority - b.entry.priority || a.index - b.index);
  return scored.slice(0, QUICK_ACTION_MAX_RESULTS).map((s) => s.entry);
}

export function launchTargetOf(entry, availability) {
  const known = availability.get(entry.id);
  return known && known.resolvedPath ? known.resolvedPath : entry.target;
}

export function quickActionRow(entry, availability) {
  const known = availability.get(entry.id);
  const resolved = known && known.resolvedPath ? known.resolvedPath : '';
  return {
    type: 'quick-action',
    entry,
    icon: entry.icon || 'bolt',
    image: entry.iconUrl || '',
    title: entry.title,
    description: entry.description || '',
    meta: entry.meta || 'Quick action',
    path: resolved,
    launchTarget: resolved || entry.target,
    args: (entry.args || []).map((a) => String(a)),
  };
}

export function availabilitySpecs(catalog) {
  const specs = [];
  for (const entry of catalog) {
    const d = entry.detect;
    if (!d) continue;
    const paths = d.paths || [];
    const globPaths = d.globPaths || [];
    const extra = d.targets || [];
    if (!paths.length && !globPaths.length && !extra.length) continue;
    const targets = [];
    for (const t of [entry.target, ...extra]) {
      if (t && !targets.includes(t)) targets.push(t);
    }
    specs.push({ id: entry.id, targets, paths: [...paths], globPaths: [...globPaths] });
  }
  return specs;
}

export function applyAvailability(availability, answer) {
  if (!Array.isArray(answer)) return;
  for (const item of answer) {
    if (!item || typeof item !== 'object' || !item.id) continue;
    availability.set(String(item.id), {
      available: Boolean(item.available),
      resolvedPath: item.resolvedPath ? String(item.resolvedPath) : '',
    });
  }
}
