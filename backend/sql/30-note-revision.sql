-- Slatewise: the handover note carries a revision that the database advances on every insert
-- and update, whoever writes. A dashboard saves on the condition that the row still holds the
-- revision it read, so a save never overwrites a newer note that dashboard has not seen.
-- Safe to run again on an existing project.

create sequence if not exists public.teacher_notes_revision_seq;
revoke all on sequence public.teacher_notes_revision_seq from public, anon, authenticated;

alter table public.teacher_notes add column if not exists revision bigint;

drop trigger if exists teacher_notes_advance_revision on public.teacher_notes;
create trigger teacher_notes_advance_revision
  before insert or update on public.teacher_notes
  for each row execute function public.advance_revision('public.teacher_notes_revision_seq');
-- Its own function before the revisions shared one.
drop function if exists public.advance_note_revision();

-- A note stored before the column existed gets its first revision here.
update public.teacher_notes set revision = nextval('public.teacher_notes_revision_seq') where revision is null;
alter table public.teacher_notes alter column revision set not null;
