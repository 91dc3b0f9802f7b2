// Static words of the viewer page and small display helpers.

export function applyWords(words) {
  document.title = words.title;
  for (const node of document.querySelectorAll('[data-word]')) node.textContent = words[node.dataset.word];
  for (const node of document.querySelectorAll('[data-placeholder]')) {
    node.placeholder = words[node.dataset.placeholder];
  }
  for (const node of document.querySelectorAll('[data-title]')) {
    node.title = words[node.dataset.title];
    node.setAttribute('aria-label', node.title);
  }
}

export function monitorLabel(words, mon, index) {
  if (mon.all) return `${words.allMonitors} (${mon.w}×${mon.h})`;
  return `${index + 1}: ${mon.w}×${mon.h}${mon.primary ? ` (${words.primary})` : ''}`;
}

// The administrator-rights note is about Windows: other systems get none.
export function adminNote(words, hello) {
  if (hello.os.toLowerCase() !== 'windows') return '';
  return hello.admin ? words.adminNote : words.noAdminNote;
}
