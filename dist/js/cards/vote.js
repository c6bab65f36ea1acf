// End-of-lesson feedback: one vote per press for the chosen class. A vote is not queued: without
// the service the card says so and the class votes again.
const VOTE_FAILED_TEXT = 'Not recorded, try again';
const CONFIRMATION_MS = 2000;
const CHOICES = [
  { vote: 'good', face: '😊', label: 'Great' },
  { vote: 'ok', face: '😐', label: 'Okay' },
  { vote: 'bad', face: '😕', label: 'Confused' },
];

export const voteCard = {
  id: 'mood-card',
  title: 'End of Lesson Feedback',
  flag: null,
  markup: `
    <h3 class="card-title card-title-tight">End of Lesson Feedback</h3>
    <p class="card-intro">Gather a quick hand-count majority vote from your 36 students to compile into leadership team report packs.</p>
    <div class="vote-row">
      ${CHOICES.map(({ vote, face, label }) =>
        `<button class="vote-btn mood-b" data-vote="${vote}" aria-pressed="false">${face}<br><span class="vote-label">${label}</span></button>`).join('')}
    </div>
    <div id="vote-status" class="vote-status" role="status"></div>`,
  keys: {},
  start: initVote,
};

function initVote({ client, classId }) {
  const buttons = () => document.querySelectorAll('.mood-b');
  const status = document.getElementById('vote-status');

  // The face just recorded stays pressed while "✓ Vote Tracked!" shows.
  const showChosen = (vote) => buttons().forEach((b) => b.setAttribute('aria-pressed', String(b.dataset.vote === vote)));
  const setDisabled = (disabled) => buttons().forEach((b) => { b.disabled = disabled; });

  async function submit(vote) {
    setDisabled(true);
    showChosen(null);
    if (status.textContent === VOTE_FAILED_TEXT) status.textContent = '';
    const row = { class_id: classId(), good_votes: 0, ok_votes: 0, bad_votes: 0, [`${vote}_votes`]: 1 };
    const { error } = await client.from('class_moods').insert(row);
    if (error) {
      status.style.color = 'var(--danger)';
      status.textContent = VOTE_FAILED_TEXT;
      setDisabled(false);
      return;
    }
    status.style.color = 'var(--ok)';
    status.textContent = '✓ Vote Tracked!';
    showChosen(vote);
    setTimeout(() => {
      status.textContent = '';
      showChosen(null);
      setDisabled(false);
    }, CONFIRMATION_MS);
  }

  buttons().forEach((button) => button.addEventListener('click', () => submit(button.dataset.vote)));
}
