// The shush button: the two sounds the administrator configured, one after the other.
const SECOND_SOUND_AFTER_MS = 1500;

/** Plays the shush sounds; a sound without a playable source stays silent, the other still plays. */
export function playShush() {
  document.getElementById('buzzer-sound').play().catch(() => {});
  setTimeout(() => {
    document.getElementById('message-sound').play().catch(() => {});
  }, SECOND_SOUND_AFTER_MS);
}

export const shushCard = {
  id: 'shush-card',
  title: 'The Shush Button',
  flag: 'has_buzzer',
  column: 'Buzzer Card',
  markup: `
    <h3 class="card-title">The Shush Button</h3>
    <button type="button" id="shush-btn" class="buzzer" aria-label="Shush"></button>`,
  keys: {},
  start() {
    document.getElementById('shush-btn').addEventListener('click', playShush);
  },
};
