// The relay's WebSocket address, on the host the page was loaded from.
export function relaySocketUrl(location, query) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/zintra/ws?${query}`;
}
