// The icons of file answers, kept by the keys the answers name them by. A key is a
// digest of the icon's bytes, so whatever this page holds under a key is that icon,
// whichever answer or run named it; the page asks the application once for the data
// of keys it does not hold yet. Each page (a reload, a second tab) keeps its own.
import { answerIconKeys } from './rows.js';

// Icons are few (one per file type): this bound is never reached in use, it only
// keeps a page that runs for months from growing.
export const MAX_KEPT_ICONS = 512;

export function createIconStore(limit = MAX_KEPT_ICONS) {
  const kept = new Map(); // key → data URL, least recently used first
  const asking = new Map(); // key → the pending call that asks for it

  function keep(key, data) {
    kept.delete(key);
    kept.set(key, data);
    if (kept.size > limit) kept.delete(kept.keys().next().value);
  }

  // The data URL held for `key`, or ''.
  function get(key) {
    const data = kept.get(key);
    if (data === undefined) return '';
    keep(key, data);
    return data;
  }

  // Settles once every key of `answer` is held or could not be had: asks
  // getIcons(keys) for those neither held nor being asked for already, and waits
  // for the calls already asking for the others. Never rejects: an icon that cannot
  // be had leaves its row with its glyph, and a later answer asks again.
  async function fetchFor(answer, getIcons) {
    const missing = answerIconKeys(answer).filter((key) => !kept.has(key));
    if (!missing.length || typeof getIcons !== 'function') return;
    const unasked = missing.filter((key) => !asking.has(key));
    if (unasked.length) {
      const call = Promise.resolve()
        .then(() => getIcons(unasked))
        .then((found) => {
          if (found === null || typeof found !== 'object' || Array.isArray(found)) return;
          for (const key of unasked) {
            if (typeof found[key] === 'string' && found[key] !== '') keep(key, found[key]);
          }
        }, (err) => console.error('Icons could not be had:', err && err.message ? err.message : err))
        .finally(() => unasked.forEach((key) => asking.get(key) === call && asking.delete(key)));
      unasked.forEach((key) => asking.set(key, call));
    }
    await Promise.all(new Set(missing.map((key) => asking.get(key)).filter(Boolean)));
  }

  return { get, fetchFor, size: () => kept.size };
}

// The page's own store.
export const answerIcons = createIconStore();
