-- Slatewise: how much one account can store in the shared texts. Every answer carries them whole,
-- so their size bounds what one read costs. Safe to run again on an existing project: a text
-- stored before the limit stays readable (the checks are not validated against old rows), and
-- every write from now on must keep within it.

do $$
begin
  if not exists (select 1 from pg_constraint where conname = 'teacher_notes_note_text_size') then
    alter table public.teacher_notes add constraint teacher_notes_note_text_size
      check (char_length(note_text) <= 100000) not valid;
  end if;
  if not exists (select 1 from pg_constraint where conname = 'rosters_student_names_size') then
    alter table public.rosters add constraint rosters_student_names_size
      check (char_length(student_names) <= 50000) not valid;
  end if;
  if not exists (select 1 from pg_constraint where conname = 'rosters_class_id_size') then
    alter table public.rosters add constraint rosters_class_id_size
      check (char_length(class_id) <= 100) not valid;
  end if;
end;
$$;

-- The notice and a vote's class are short texts too.
do $$
begin
  if not exists (select 1 from pg_constraint where conname = 'announcements_message_size') then
    alter table public.announcements add constraint announcements_message_size
      check (char_length(message) <= 2000) not valid;
  end if;
  if not exists (select 1 from pg_constraint where conname = 'class_moods_class_id_size') then
    alter table public.class_moods add constraint class_moods_class_id_size
      check (char_length(class_id) <= 100) not valid;
  end if;
end;
$$;
