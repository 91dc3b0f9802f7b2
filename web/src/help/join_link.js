// Which help-request links get a Join button. A request is the sender's
// word (anyone who knows the channel text can send one), so only a link to
// this site's own viewer page with a well-formed invitation fragment is
// offered, and its href is rebuilt from the checked parts: nothing else of
// the sender's text reaches it.
import { parseFragment } from '../common/identity.js';

export const VIEWER_PATH = '/zintra/';

// (the request's link text, this page's origin) → { href } or
// { refused: 'none' | 'elsewhere' | 'malformed', site } (site: where an
// 'elsewhere' link leads, as text to show).
export function joinLink(text, origin) {
  if (text === '') return { refused: 'none' };
  let url;
  try {
    url = new URL(text);
  } catch {
    return { refused: 'malformed' };
  }
  if (url.origin !== origin) return { refused: 'elsewhere', site: url.host || url.protocol };
  if (url.username !== '' || url.password !== '' || url.pathname !== VIEWER_PATH || url.search !== '') {
    return { refused: 'malformed' };
  }
  const fragment = url.hash.slice(1);
  if (fragment === '' || 'error' in parseFragment(fragment)) return { refused: 'malformed' };
  return { href: `${origin}${VIEWER_PATH}#${fragment}` };
}
