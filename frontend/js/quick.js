// Quick-action catalogue matching and availability. Pure logic: the catalogue for
// the platform is chosen once at start from the shell's Platform answer; on Linux
// the installed applications the application lists join it as entries of their own.
import { WINDOWS_QUICK_ACTIONS } from './catalog-windows.js';
import { LINUX_QUICK_ACTIONS } from './catalog-linux.js';

export const QUICK_ACTION_MAX_RESULTS = 5;
// Installed applications rank after the fixed entries of equal score and launches.
const APPLICATION_PRIORITY = 100;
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
  const id = entry.matchId ?? entry.id;
  if (id === normalized || id === plain) raise(7);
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
  // At equal scores the entry launched more often comes first.
  scored.sort((a, b) => b.score - a.score || (b.entry.launchCount || 0) - (a.entry.launchCount || 0)
    || a.entry.priority - b.entry.priority || a.index - b.index);
  return scored.slice(0, QUICK_ACTION_MAX_RESULTS).map((s) => s.entry);
}

const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === 'string' && t) : []);

// The application's answer (GetApplications) as catalogue entries. An application
// is matched by its name, its desktop id (as the id), its generic name, keywords
// and program name, and its comment; an action by its own name, and by the name of
// its application in its description, so that it follows the application itself.
export function applicationEntries(list) {
  if (!Array.isArray(list)) return [];
  const entries = [];
  const iconOf = new Map();  // desktop id -> the application's icon, which its actions show
  for (const app of list) {
    if (!app || typeof app !== 'object' || typeof app.id !== 'string' || !app.id || !app.name) continue;
    const action = typeof app.action === 'string' ? app.action : '';
    const name = String(app.name);
    const appName = String(app.appName || name);
    const entry = {
      id: `app:${app.id}${action ? `#${action}` : ''}`,
      priority: APPLICATION_PRIORITY,
      title: name,
      target: String(app.launchKey || app.path || ''),
      args: [],
      iconUrl: (typeof app.iconData === 'string' && app.iconData) || (action && iconOf.get(app.id)) || '',
      application: { id: app.id, action, path: String(app.path || ''), appName },
      launchCount: Number.isFinite(app.launchCount) ? app.launchCount : 0,
    };
    if (action) {
      entry.description = appName;
      entry.keywords = [name];
      entry.meta = `Action - ${appName}`;
    } else {
      entry.matchId = app.id.toLowerCase().replace(/\.desktop$/, '');
      entry.description = String(app.comment || app.genericName || '');
      entry.keywords = [...texts([app.genericName]), ...texts(app.keywords), ...texts([app.executable])];
      entry.meta = app.genericName ? `Application - ${app.genericName}` : 'Application';
      iconOf.set(app.id, entry.iconUrl);
    }
    entries.push(entry);
  }
  return entries;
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
    application: entry.application || null,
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
