// Web mode's pure parts: parsing a "web:" text, building destinations for a locale,
// and the texts of the web card. No DOM.

export const WEB_IDLE_DELAY = 2200;
const GLOBAL_DOMAIN = 'www.google.com';
const COUNTRY_DOMAINS = {
  FR: 'www.google.fr', DE: 'www.google.de', ES: 'www.google.es', IT: 'www.google.it',
  NL: 'www.google.nl', CA: 'www.google.ca', AU: 'www.google.com.au', GB: 'www.google.co.uk',
  BR: 'www.google.com.br', IN: 'www.google.co.in', JP: 'www.google.co.jp',
};

const WEB_PREFIX = /^web\s*:/i;

export function isWebQuery(trimmedText) {
  return WEB_PREFIX.test(trimmedText);
}

export function parseWebQuery(trimmedText) {
  const rest = trimmedText.replace(WEB_PREFIX, '');
  const display = rest.trim();
  const ai = display.endsWith('?');
  const search = ai ? display.replace(/\?+$/, '').trim() : display;
  return { raw: trimmedText, display, search, prompt: ai ? display : '', ai };
}

export function queryKeyOf(parsed) {
  return parsed.ai ? (parsed.prompt || parsed.search) : parsed.search;
}

export function localeParts(locale) {
  let text = String(locale || '');
  for (const stop of ['.', ';']) {
    const at = text.indexOf(stop);
    if (at >= 0) text = text.slice(0, at);
  }
  text = text.replace(/_/g, '-').replace(/^-+|-+$/g, '');
  const parts = text ? text.split('-') : [];
  const language = parts.length ? parts[0].toLowerCase() : '';
  let region = '';
  for (const part of parts.slice(1)) {
    if (part.length === 2) region = part.toUpperCase();
  }
  return { language, region };
}

function domainFor(region) {
  return COUNTRY_DOMAINS[region] || GLOBAL_DOMAIN;
}

export function homeUrl(locale) {
  const { language, region } = localeParts(locale);
  const base = `https://${domainFor(region)}/`;
  return language ? `${base}?${new URLSearchParams({ hl: language })}` : base;
}

export function searchUrl(text, locale) {
  const q = String(text || '').trim();
  if (!q) return homeUrl(locale);
  const { language, region } = localeParts(locale);
  const params = new URLSearchParams({ q });
  if (language) params.set('hl', language);
  return `https://${domainFor(region)}/search?${params}`;
}

export function hostOf(url) {
  const text = String(url || '');
  try {
    const host = new URL(text).hostname;
    if (host) return host.replace(/^www\./i, '').toLowerCase();
  } catch (_) { /* fall back to cutting the text */ }
  let rest = text.replace(/^https?:\/\//i, '');
  const cut = rest.search(/[/?#]/);
  if (cut >= 0) rest = rest.slice(0, cut);
  return rest.replace(/^www\./i, '').toLowerCase();
}

export function guessedUrl(text) {
  const t = String(text || '').trim();
  if (!t) return `https://${GLOBAL_DOMAIN}/`;
  if (/^https?:\/\//i.test(t)) return t;
  if (!/\s/.test(t) && t.includes('.')) return 'https://' + t;
  return `https://${GLOBAL_DOMAIN}/search?${new URLSearchParams({ q: t })}`;
}

export function bestUrl(result, fallbackText) {
  const url = String((result && result.url) || '').trim();
  if (url) return url;
  const search = String((result && result.searchUrl) || '').trim();
  if (search) return search;
  return guessedUrl(fallbackText);
}

export function searchTitle(text) {
  if (!text) return 'Web search';
  const chars = Array.from(text);
  const shown = chars.length > 48 ? chars.slice(0, 45).join('') + '...' : text;
  return `Search results for "${shown}"`;
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export function pageWebResult(searchText, displayText, locale) {
  const text = String(searchText || '').trim();
  const base = {
    query: displayText || text, confidence: 1, locale, fromAI: false, error: '',
  };
  if (!text) {
    const url = homeUrl(locale);
    return {
      ...base, strategy: 'home', url, title: 'Google', summary: 'Opening Google home in your browser.',
      source: hostOf(url), searchUrl: url,
    };
  }
  const looksLikeAddress = !/\s/.test(text) &&
    (SCHEME.test(text) || text.startsWith('//') || /[.:/]/.test(text));
  if (!looksLikeAddress) {
    const url = searchUrl(text, locale);
    return {
      ...base, strategy: 'search', url, title: searchTitle(text),
      summary: `Opening Google results for "${text}".`, source: hostOf(url), searchUrl: url,
    };
  }
  let url;
  if (SCHEME.test(text)) url = text;
  else if (text.startsWith('//')) url = 'https:' + text;
  else url = 'https://' + text;
  const source = hostOf(url);
  return {
    ...base, strategy: 'url', url, title: source || text,
    summary: source ? `Launching ${source} in your default browser.` : 'Opening the requested address in your browser.',
    source, searchUrl: searchUrl(displayText || text, locale),
  };
}

// Everything the web card shows, from the state it is in.
export function webCardView({ state, ai, text, result, opened, status, error, query }) {
  const kind = ['draft', 'pending', 'result', 'error'].includes(state) ? state : 'draft';
  const r = result || null;
  const view = { state: kind, chips: [], signature: false };

  if (ai) view.count = text ? 'Tallowmere AI preview' : 'Tallowmere AI';
  else view.count = text ? 'Web quick launch' : 'Web mode';

  const resultTitle = kind === 'result' && r && String(r.title || '').trim();
  view.title = resultTitle || text || (ai ? 'Tallowmere AI' : 'Web mode');
  view.url = r ? bestUrl(r, text || query) : guessedUrl(text || query);

  if (kind === 'result') {
    const summary = String((r && r.summary) || '').trim();
    const err = String((r && r.error) || '').trim();
    if (summary && (ai || (r && r.fromAI))) view.summary = summary;
    else if (err) view.summary = `${err} Using search results instead.`;
    else if (r && r.fromAI) view.summary = 'Tallowmere selected the most relevant destination for you.';
    else if (summary) view.summary = summary;
    else if (r && r.strategy === 'url') {
      const host = hostOf(view.url);
      view.summary = host ? `Launching ${host} in your default browser.` : 'Opening the requested address in your browser.';
    } else if (r && r.strategy === 'search') {
      const t = text || (r && r.query) || query;
      view.summary = t ? `Opening Google results for "${t}".` : 'Opening Google search results.';
    } else if (r && r.strategy === 'home') view.summary = 'Opening Google home in your browser.';
    else view.summary = ai ? 'Tallowmere is ready to open the destination.' : 'Opening your browser.';
  } else if (kind === 'pending') {
    view.summary = ai ? 'Tallowmere is selecting the best destination…' : 'Preparing your browser launch…';
  } else if (kind === 'error') {
    view.summary = error || "We couldn't resolve that right now. Press Enter to try again.";
  } else if (text) {
    view.summary = ai ? 'Pause typing and Tallowmere will pick the best destination automatically.'
      : "Pause typing and we'll launch it for you automatically.";
  } else {
    view.summary = ai ? 'Ask a question to explore the web with Tallowmere.'
      : 'Type a URL, site, or search to jump straight into the web.';
  }

  if (status) view.status = status;
  else if (kind === 'pending') view.status = ai ? 'Resolving…' : 'Preparing…';
  else if (kind === 'result') view.status = opened ? 'Opened in default browser' : 'Ready to open';
  else if (kind === 'error') view.status = ai ? 'Unavailable' : 'Open manually';
  else if (text) view.status = ai ? 'Pause for Tallowmere' : 'Pause to open automatically';
  else view.status = 'Ready';

  const chips = [];
  if (kind === 'result' && r) {
    if (r.fromAI) chips.push('Tallowmere AI');
    else if (r.strategy === 'url') chips.push(r.source || 'Direct link');
    else if (r.strategy === 'search') chips.push('Google search');
    else if (r.strategy === 'home') chips.push('Google home');
    if (r.source && !(r.fromAI && r.strategy === 'url')) chips.push(r.source);
    if (r.fromAI && Number(r.confidence) > 0) chips.push(`Confidence ${Math.round(Number(r.confidence) * 100)}%`);
    chips.push(r.locale);
    view.signature = Boolean(r.fromAI);
  } else if (kind === 'pending') {
    chips.push('Tallowmere AI', ai ? 'Resolving' : 'Preparing launch', 'Auto open soon');
  } else if (kind === 'error') {
    chips.push('Fallback ready');
  } else if (ai) {
    if (text) chips.push('Auto launch in ~2s');
    chips.push('Tallowmere AI ready');
  } else {
    chips.push('Auto launch in ~2s', text ? 'Press Enter to open' : 'Type a URL or search');
  }
  const seen = new Set();
  for (const chip of chips) {
    const c = String(chip || '').trim();
    if (c && !seen.has(c)) {
      seen.add(c);
      view.chips.push(c);
    }
  }
  return view;
}
