// The dashboard's frame: the cards of the one list put on the board, shown by the profile's
// module flags; projector mode and full screen.
import { CARDS, shows } from '../cards/list.js';
import { UNREACHABLE_TEXT } from '../client.js';

/** Puts every card of the list on the board, hidden until a profile shows it. */
export function placeCards(board = document.querySelector('main.container')) {
  for (const card of CARDS) {
    const element = document.createElement('div');
    element.className = 'card';
    element.id = card.id;
    element.innerHTML = card.markup;
    if (card.fullScreen) element.prepend(fullScreenButton(element));
    board.append(element);
  }
}

function fullScreenButton(card) {
  const button = document.createElement('button');
  button.className = 'fs-btn';
  button.setAttribute('aria-label', 'Full screen');
  button.setAttribute('aria-pressed', 'false');
  button.textContent = '⛶';
  button.addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else card.requestFullscreen();
  });
  return button;
}

export function showCards(profile) {
  for (const card of CARDS) document.getElementById(card.id).style.display = shows(card, profile) ? 'flex' : '';
}

/** Projector mode, and each full-screen button saying whether its card fills the screen. */
export function startFrame() {
  const projector = document.getElementById('projector-btn');
  projector.addEventListener('click', () => {
    const root = document.documentElement;
    root.setAttribute('data-theme', root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark');
    projector.setAttribute('aria-pressed', String(root.getAttribute('data-theme') === 'dark'));
  });
  // However full screen was left.
  document.addEventListener('fullscreenchange', () => {
    for (const button of document.querySelectorAll('.fs-btn')) {
      button.setAttribute('aria-pressed', String(document.fullscreenElement === button.closest('.card')));
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && document.fullscreenElement) document.exitFullscreen();
  });
}

/** Never loaded on this machine (or signed out since): no cards to show, so say why. */
export function showFirstStartOffline() {
  if (document.getElementById('first-start-offline')) return;
  const notice = document.createElement('div');
  notice.id = 'first-start-offline';
  notice.className = 'card offline-notice';
  notice.setAttribute('role', 'alert');
  notice.textContent = `${UNREACHABLE_TEXT} Your dashboard opens by itself once it answers.`;
  document.querySelector('.container').prepend(notice);
}

/** Assistive technology waits for the start-up's reads before reading out the dashboard. */
export function startupDone() {
  document.querySelector('main').removeAttribute('aria-busy');
}
