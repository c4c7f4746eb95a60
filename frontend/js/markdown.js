// Markdown for assistant answers and previews: markdown-it with raw HTML off, its
// output passed through DOMPurify and inserted as nodes. Images are never loaded
// (their alternative text is shown instead) and links open in the default browser.
import { openExternal } from './dom.js';
import { errorText } from './state.js';

let md = null;
let purify = null;

export async function loadMarkdown() {
  try {
    const [{ default: markdownit }, { default: DOMPurify }] = await Promise.all([
      import('../vendor/markdown-it.mjs'),
      import('../vendor/purify.mjs'),
    ]);
    const renderer = markdownit({ html: false, linkify: true, typographer: false });
    renderer.renderer.rules.image = (tokens, idx) => {
      const alt = renderer.utils.escapeHtml(tokens[idx].content || '');
      return alt ? `<span class="md-image-alt">${alt}</span>` : '';
    };
    md = renderer;
    purify = DOMPurify;
  } catch (err) {
    console.error('Markdown renderer unavailable:', errorText(err));
  }
}

export function markdownReady() {
  return Boolean(md && purify);
}

const PURIFY_OPTIONS = {
  RETURN_DOM_FRAGMENT: true,
  FORBID_TAGS: ['img', 'picture', 'source', 'video', 'audio', 'iframe', 'object', 'embed',
    'form', 'input', 'button', 'textarea', 'select', 'style', 'link', 'meta', 'svg', 'math'],
  FORBID_ATTR: ['style', 'srcset', 'src', 'action', 'formaction', 'background', 'poster'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
};

// Returns false when the text had to be shown plain.
export function renderMarkdownInto(container, text) {
  if (!markdownReady()) {
    container.textContent = text;
    return false;
  }
  try {
    const fragment = purify.sanitize(md.render(String(text)), PURIFY_OPTIONS);
    container.replaceChildren(fragment);
    for (const a of container.querySelectorAll('a')) {
      a.removeAttribute('target');
      a.setAttribute('rel', 'noopener noreferrer');
    }
    return true;
  } catch (err) {
    console.error('Markdown parsing failed:', errorText(err));
    container.textContent = text;
    return false;
  }
}

// Links inside rendered Markdown never navigate the launcher.
export function routeLinksToBrowser(container) {
  container.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a');
    if (!link || !container.contains(link)) return;
    event.preventDefault();
    const href = link.getAttribute('href') || '';
    if (/^(https?:|mailto:)/i.test(href)) {
      openExternal(href).catch((err) => console.error('Failed to open web URL:', errorText(err)));
    }
  });
}
