#include "journal/postgresql/PgSchema.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "journal/JournalRules.h"
#include "journal/postgresql/PgRange.h"

namespace numora::journal::pg {
namespace {

// Group roles (cluster-wide, created once). Logins of stations and administrators are members.
constexpr const char* kRoles = R"sql(
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'numora_station') THEN
    CREATE ROLE numora_station NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'numora_range_creator') THEN
    CREATE ROLE numora_range_creator NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'numora_admin') THEN
    CREATE ROLE numora_admin NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'numora_office') THEN
    CREATE ROLE numora_office NOLOGIN;
  END IF;
END
$$;
)sql";

// Version 1. Journal rows and allocations are append-only: no role is granted UPDATE or DELETE
// on them, and a trigger refuses both (and TRUNCATE) for the tables' owner too. `login` records
// the database login that wrote a row; it is not in the INSERT grants, so it cannot be forged.
constexpr const char* kVersion1 = R"sql(
CREATE SCHEMA numora;

CREATE TABLE numora.schema_version (
  singleton   boolean PRIMARY KEY DEFAULT true CHECK (singleton),
  version     integer NOT NULL,
  upgraded_at timestamptz NOT NULL DEFAULT clock_timestamp()
);

CREATE TABLE numora.ranges (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  prefix     text NOT NULL CHECK (prefix !~ '[0-9]$'),
  length     integer NOT NULL CHECK (length BETWEEN 1 AND 16 AND char_length(prefix) < length),
  skip4      boolean NOT NULL,
  next_value bigint NOT NULL CHECK (next_value >= 0),
  created_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  created_by text NOT NULL DEFAULT session_user,
  CONSTRAINT ranges_prefix_length UNIQUE (prefix, length)
);

CREATE TABLE numora.journal (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id uuid NOT NULL CONSTRAINT journal_request UNIQUE,
  at         timestamptz NOT NULL DEFAULT clock_timestamp(),
  station    text NOT NULL,
  batch      text NOT NULL,
  serial     text NOT NULL,
  number     text NOT NULL,
  sector     integer NOT NULL,
  block      integer NOT NULL,
  outcome    text NOT NULL CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused',
                                              'outcome unknown', 'foreign card refused', 'set aside')),
  note       text NOT NULL DEFAULT '',
  login      text NOT NULL DEFAULT session_user
);
CREATE INDEX journal_number ON numora.journal (number, serial, id);
CREATE INDEX journal_serial ON numora.journal (serial, id);
CREATE INDEX journal_station ON numora.journal (station, id);

CREATE TABLE numora.allocations (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  request_id   uuid NOT NULL CONSTRAINT allocations_request UNIQUE,
  range_id     bigint NOT NULL REFERENCES numora.ranges (id),
  number       text NOT NULL CONSTRAINT allocations_number UNIQUE,
  station      text NOT NULL,
  batch        text NOT NULL,
  serial       text NOT NULL,
  sector       integer NOT NULL,
  block        integer NOT NULL,
  allocated_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  login        text NOT NULL DEFAULT session_user
);
CREATE INDEX allocations_range ON numora.allocations (range_id);

CREATE FUNCTION numora.refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'rows of numora.% are never changed or deleted', TG_TABLE_NAME
    USING ERRCODE = 'insufficient_privilege';
END
$$;
CREATE TRIGGER journal_append_only BEFORE UPDATE OR DELETE ON numora.journal
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER journal_no_truncate BEFORE TRUNCATE ON numora.journal
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER allocations_append_only BEFORE UPDATE OR DELETE ON numora.allocations
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER allocations_no_truncate BEFORE TRUNCATE ON numora.allocations
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();

REVOKE ALL ON SCHEMA numora FROM PUBLIC;
GRANT USAGE ON SCHEMA numora TO numora_station, numora_range_creator, numora_admin;
GRANT SELECT ON numora.schema_version, numora.ranges, numora.journal, numora.allocations
  TO numora_station, numora_range_creator, numora_admin;

-- Stations: allocate (lock a range and move its next value), append journal rows and allocations.
GRANT UPDATE (next_value) ON numora.ranges TO numora_station;
GRANT INSERT (request_id, at, station, batch, serial, number, sector, block, outcome, note)
  ON numora.journal TO numora_station;
GRANT INSERT (request_id, range_id, number, station, batch, serial, sector, block)
  ON numora.allocations TO numora_station;
-- Stations the administrator lets create ranges from their own number.
GRANT INSERT (prefix, length, skip4, next_value) ON numora.ranges TO numora_range_creator;
-- Administrators: create ranges and move a range's next value.
GRANT INSERT (prefix, length, skip4, next_value), UPDATE (next_value) ON numora.ranges TO numora_admin;
)sql";

// Version 2: the outcome "write failed" (a read-back found the card without its number).
constexpr const char* kVersion2 = R"sql(
ALTER TABLE numora.journal DROP CONSTRAINT journal_outcome_check;
ALTER TABLE numora.journal ADD CONSTRAINT journal_outcome_check
  CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused', 'outcome unknown',
                     'foreign card refused', 'set aside', 'write failed'));
)sql";

// Version 3: the server signs the rows. A station's name belongs to one login: the first login
// that writes a row under it (for names already in the journal: the login of the name's first
// row). Every journal row and allocation gets the login of the session that writes it, whoever
// owns the table, and is refused (42501, constraint station_owner) when its station belongs to
// another login. The administrator hands a name to another login with an UPDATE of
// numora.stations. Every row stays as it is; `numora-journal check --server` shows the older rows
// whose login does not own their station.
constexpr const char* kVersion3 = R"sql(
CREATE TABLE numora.stations (
  station    text PRIMARY KEY,
  login      text NOT NULL,
  claimed_at timestamptz NOT NULL DEFAULT clock_timestamp()
);
INSERT INTO numora.stations (station, login, claimed_at)
SELECT DISTINCT ON (station) station, login, at
  FROM (SELECT station, login, at, id, 0 AS kind FROM numora.journal
        UNION ALL SELECT station, login, allocated_at, id, 1 FROM numora.allocations) AS rows
 ORDER BY station, at, kind, id;

CREATE FUNCTION numora.sign_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  owner text;
BEGIN
  NEW.login := session_user;
  INSERT INTO numora.stations (station, login) VALUES (NEW.station, session_user)
    ON CONFLICT (station) DO NOTHING;
  SELECT s.login INTO owner FROM numora.stations AS s WHERE s.station = NEW.station;
  IF owner IS DISTINCT FROM session_user THEN
    RAISE EXCEPTION 'the station name "%" belongs to the login "%", not to "%"', NEW.station, owner, session_user
      USING ERRCODE = 'insufficient_privilege', CONSTRAINT = 'station_owner';
  END IF;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION numora.sign_row() FROM PUBLIC;
CREATE TRIGGER journal_signed BEFORE INSERT ON numora.journal
  FOR EACH ROW EXECUTE FUNCTION numora.sign_row();
CREATE TRIGGER allocations_signed BEFORE INSERT ON numora.allocations
  FOR EACH ROW EXECUTE FUNCTION numora.sign_row();

GRANT SELECT ON numora.stations TO numora_station, numora_range_creator, numora_admin;
GRANT UPDATE (login) ON numora.stations TO numora_admin;
)sql";

// Version 4: a batch opening and the record tab read indexes however many rows the server holds:
// up to which row each station's numbers are settled (its batch openings set aside every
// unsettled number up to there), and each station's rows by time (today's count).
constexpr const char* kVersion4 = R"sql(
CREATE TABLE numora.settled (
  station text PRIMARY KEY,
  through bigint NOT NULL
);
GRANT SELECT ON numora.settled TO numora_station, numora_range_creator, numora_admin;
GRANT INSERT (station, through), UPDATE (through) ON numora.settled TO numora_station;
CREATE INDEX journal_station_at ON numora.journal (station, at);
)sql";

// Version 5: a number in one statement. numora.allocate does what a station's allocation did in
// six round trips (BEGIN, the range row FOR UPDATE, the allocation, the "reserved" row, the
// range's advance, COMMIT) on the server, so a station far from it waits one round trip and the
// commit's flush per number. It runs with the caller's rights (SECURITY INVOKER): a station's
// login has every privilege it uses, and creating a missing range still needs
// numora_range_creator. Its arithmetic is the range's in PgRange.cpp (ComposeNumber, NextValue);
// a test holds the two to the same values.
//
// Outcomes: "allocated" (a new number), "repeated" (the request id had its number already: the
// same number, after a write of the range row that makes this call's commit wait for a
// synchronous standby too, so a number whose first answer was lost is handed out only once the
// standby has it), "other card" (the request id was used for another card, whose serial is
// `number`), "no range", "exhausted" (no number left), "taken" (the next 1000 numbers are all
// allocated already).
constexpr const char* kVersion5 = R"sql(
CREATE FUNCTION numora.compose_number(prefix text, value bigint, length integer) RETURNS text
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp
  RETURN CASE WHEN octet_length(prefix) + octet_length(value::text) <= length
              THEN prefix || repeat('0', length - octet_length(prefix) - octet_length(value::text)) || value::text
         END;

CREATE FUNCTION numora.next_value(value bigint, skip4 boolean) RETURNS bigint
  LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  digits text;
  four integer;
BEGIN
  IF value < 0 OR value = 9223372036854775807 THEN RETURN NULL; END IF;
  digits := (value + 1)::text;
  four := strpos(digits, '4');
  IF NOT skip4 OR four = 0 THEN RETURN value + 1; END IF;
  -- The first "4" becomes a "5", every later digit a "0".
  digits := left(digits, four - 1) || '5' || repeat('0', length(digits) - four);
  IF digits::numeric > 9223372036854775807 THEN RETURN NULL; END IF;
  RETURN digits::bigint;
END
$$;

CREATE FUNCTION numora.allocate(in_request_id uuid, in_prefix text, in_length integer, in_skip4 boolean,
                                in_first_value bigint, in_may_create boolean, in_station text, in_batch text,
                                in_serial text, in_sector integer, in_block integer,
                                OUT outcome text, OUT number text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  range_row record;
  earlier record;
  v_value bigint;
  v_next bigint;
  candidate text;
  taken integer := 0;
BEGIN
  -- The range's row lock serialises the allocations of a range, repeated requests included.
  SELECT r.id, r.skip4, r.next_value INTO range_row FROM numora.ranges r
    WHERE r.prefix = in_prefix AND r.length = in_length FOR UPDATE;
  IF NOT FOUND THEN
    IF NOT in_may_create THEN outcome := 'no range'; RETURN; END IF;
    INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES (in_prefix, in_length, in_skip4, in_first_value)
      ON CONFLICT ON CONSTRAINT ranges_prefix_length DO NOTHING;
    SELECT r.id, r.skip4, r.next_value INTO STRICT range_row FROM numora.ranges r
      WHERE r.prefix = in_prefix AND r.length = in_length FOR UPDATE;
  END IF;

  SELECT a.number, a.serial, a.range_id INTO earlier FROM numora.allocations a WHERE a.request_id = in_request_id;
  IF FOUND THEN
    IF earlier.serial <> in_serial THEN outcome := 'other card'; number := earlier.serial; RETURN; END IF;
    UPDATE numora.ranges r SET next_value = r.next_value WHERE r.id = earlier.range_id;
    outcome := 'repeated'; number := earlier.number; RETURN;
  END IF;

  v_value := range_row.next_value;
  LOOP
    candidate := numora.compose_number(in_prefix, v_value, in_length);
    v_next := numora.next_value(v_value, range_row.skip4);
    IF candidate IS NULL OR v_next IS NULL THEN outcome := 'exhausted'; RETURN; END IF;
    IF taken = 1000 THEN outcome := 'taken'; RETURN; END IF;
    -- A number allocated before (the range moved back by hand) is passed over.
    INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block)
      VALUES (in_request_id, range_row.id, candidate, in_station, in_batch, in_serial, in_sector, in_block)
      ON CONFLICT ON CONSTRAINT allocations_number DO NOTHING;
    v_value := v_next;
    EXIT WHEN FOUND;
    taken := taken + 1;
  END LOOP;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome)
    VALUES (in_request_id, in_station, in_batch, in_serial, candidate, in_sector, in_block, 'reserved');
  UPDATE numora.ranges r SET next_value = v_value WHERE r.id = range_row.id;
  outcome := 'allocated'; number := candidate;
END
$$;

REVOKE ALL ON FUNCTION numora.compose_number(text, bigint, integer), numora.next_value(bigint, boolean),
  numora.allocate(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION numora.compose_number(text, bigint, integer), numora.next_value(bigint, boolean)
  TO numora_station, numora_range_creator, numora_admin;
GRANT EXECUTE ON FUNCTION numora.allocate(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer)
  TO numora_station;
)sql";

// Version 6: the card's life after issue. The outcomes "returned", "blocked", "unblocked",
// "replaced" and "voided"; a blocked card's reason and a replaced card's new number. Only a
// member of numora_office appends a card-life row: a trigger refuses the row (42501, constraint
// office_only) for any other login, whatever the client sends, the tables' owner included
// (a superuser is a member of every role). An office login has the rights of a station besides
// (numora_office is a member of numora_station): a replacement allocates the new card's number.
//
// numora.allocate_replacement allocates the new card's number as numora.allocate does (same
// request id, same outcomes) and appends, in the same transaction, "blocked" (reason) and
// "replaced" (the new number) for the old card: the old card is blocked only when the new number
// is allocated. The old card's serial is the serial of the latest row that names its number; the
// old number must be one the journal knows ("unknown number"), not replaced before ("replaced
// already", except for the request that replaced it) and not the new card's.
constexpr const char* kVersion6 = R"sql(
ALTER TABLE numora.journal DROP CONSTRAINT journal_outcome_check;
ALTER TABLE numora.journal ADD CONSTRAINT journal_outcome_check
  CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused', 'outcome unknown',
                     'foreign card refused', 'set aside', 'write failed',
                     'returned', 'blocked', 'unblocked', 'replaced', 'voided'));
ALTER TABLE numora.journal
  ADD COLUMN reason text NOT NULL DEFAULT '' CONSTRAINT journal_reason_check
    CHECK (reason IN ('', 'lost', 'stolen', 'damaged', 'other')),
  ADD COLUMN linked_number text NOT NULL DEFAULT '';

CREATE FUNCTION numora.require_office() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NEW.outcome IN ('returned', 'blocked', 'unblocked', 'replaced', 'voided')
     AND NOT pg_has_role(session_user, 'numora_office', 'MEMBER') THEN
    RAISE EXCEPTION 'only a member of numora_office may append a "%" row; the login "%" is none', NEW.outcome, session_user
      USING ERRCODE = 'insufficient_privilege', CONSTRAINT = 'office_only';
  END IF;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION numora.require_office() FROM PUBLIC;
CREATE TRIGGER journal_office_rows BEFORE INSERT ON numora.journal
  FOR EACH ROW EXECUTE FUNCTION numora.require_office();

GRANT numora_station TO numora_office;
GRANT USAGE ON SCHEMA numora TO numora_office;
GRANT INSERT (reason, linked_number) ON numora.journal TO numora_station;

CREATE FUNCTION numora.allocate_replacement(in_request_id uuid, in_prefix text, in_length integer, in_skip4 boolean,
                                            in_first_value bigint, in_may_create boolean, in_station text,
                                            in_batch text, in_serial text, in_sector integer, in_block integer,
                                            in_old_number text, in_reason text, in_note text,
                                            OUT outcome text, OUT number text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  old_row record;
BEGIN
  SELECT j.serial, j.sector, j.block INTO old_row FROM numora.journal j
    WHERE j.number = in_old_number ORDER BY j.id DESC LIMIT 1;
  IF NOT FOUND THEN outcome := 'unknown number'; RETURN; END IF;
  -- A card is replaced once: two offices replacing it at the same time take turns here.
  PERFORM pg_advisory_xact_lock(hashtext('numora.allocate_replacement ' || in_old_number));
  IF NOT EXISTS (SELECT 1 FROM numora.allocations a WHERE a.request_id = in_request_id)
     AND EXISTS (SELECT 1 FROM numora.journal j WHERE j.number = in_old_number AND j.outcome = 'replaced') THEN
    outcome := 'replaced already'; RETURN;
  END IF;
  SELECT a.outcome, a.number INTO outcome, number
    FROM numora.allocate(in_request_id, in_prefix, in_length, in_skip4, in_first_value, in_may_create, in_station,
                         in_batch, in_serial, in_sector, in_block) a;
  IF outcome <> 'allocated' THEN RETURN; END IF;  -- a repeated request was blocked at its first run
  IF number = in_old_number THEN RAISE EXCEPTION 'a card cannot replace its own number'; END IF;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note, reason)
    VALUES (gen_random_uuid(), in_station, in_batch, old_row.serial, in_old_number, old_row.sector, old_row.block,
            'blocked', in_note, in_reason);
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note, linked_number)
    VALUES (gen_random_uuid(), in_station, in_batch, old_row.serial, in_old_number, old_row.sector, old_row.block,
            'replaced', in_note, number);
END
$$;
REVOKE ALL ON FUNCTION numora.allocate_replacement(uuid, text, integer, boolean, bigint, boolean, text, text, text,
  integer, integer, text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION numora.allocate_replacement(uuid, text, integer, boolean, bigint, boolean, text, text, text,
  integer, integer, text, text, text) TO numora_office;
)sql";

// Version 7: the roster (Roster.h), one for every station, and the rows' holder and key version.
// A holder is a row of numora.holders per version, never changed: a re-import appends a holder's
// new version, the latest version of an id is the holder, and its `ord` is the one the id got
// when it came first. The desk finds names by what they contain through numora.holder_names:
// every suffix of every version's name (ASCII letters in lower case), so a part of a name is a
// prefix of one of them. Only a member of numora_office imports; every role reads. `who` is the
// importing session's login, whatever is sent. A holder has a card by the reserved rows that name
// the holder (journal_holder).
constexpr const char* kVersion7 = R"sql(
ALTER TABLE numora.journal
  ADD COLUMN holder text NOT NULL DEFAULT '',
  ADD COLUMN key_version integer NOT NULL DEFAULT 0;
CREATE INDEX journal_holder ON numora.journal (holder, id) WHERE holder <> '';
GRANT INSERT (holder, key_version) ON numora.journal TO numora_station;

CREATE TABLE numora.holders (
  version     bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  id          text COLLATE "C" NOT NULL CHECK (id <> ''),
  name        text NOT NULL DEFAULT '',
  department  text NOT NULL DEFAULT '',
  number      text NOT NULL DEFAULT '',
  ord         bigint NOT NULL,
  imported_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  who         text NOT NULL DEFAULT session_user
);
CREATE INDEX holders_id ON numora.holders (id, version);
CREATE INDEX holders_ord ON numora.holders (ord, version);
CREATE INDEX holders_number ON numora.holders (number) WHERE number <> '';
CREATE TABLE numora.holder_names (
  suffix  text COLLATE "C" NOT NULL,
  version bigint NOT NULL,
  PRIMARY KEY (suffix, version)
);

CREATE FUNCTION numora.sign_holder() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
  SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.who := session_user;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION numora.sign_holder() FROM PUBLIC;
CREATE TRIGGER holders_signed BEFORE INSERT ON numora.holders
  FOR EACH ROW EXECUTE FUNCTION numora.sign_holder();
CREATE TRIGGER holders_append_only BEFORE UPDATE OR DELETE ON numora.holders
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER holders_no_truncate BEFORE TRUNCATE ON numora.holders
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER holder_names_append_only BEFORE UPDATE OR DELETE ON numora.holder_names
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER holder_names_no_truncate BEFORE TRUNCATE ON numora.holder_names
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();

GRANT SELECT ON numora.holders, numora.holder_names TO numora_station, numora_range_creator, numora_admin;
GRANT INSERT (id, name, department, number, ord) ON numora.holders TO numora_office;
GRANT INSERT ON numora.holder_names TO numora_office;
)sql";

// Version 7's functions, made from the journal's rules (JournalRules.h) as they are when the
// step runs. numora.holder_has_card: the holding rule for a holder (HolderHasCard).
// numora.allocate takes the holder a "reserved" row is for (in_holder, '' by default: every
// earlier call is as it was). numora.allocate_holder is numora.allocate for a roster batch, in
// one statement: the desk's holder (in_holder; "no holder" when the roster has none, "has card"
// when the holder has a card) or, with in_next, the first holder in the roster's order without a
// card and not in in_skipped ("no holder left": none, and no number). A holder is taken under a
// transaction lock of their id: the desk waits for it, the queue passes a holder another station
// holds (pg_try_advisory_xact_lock) and asks again once it has the lock, so two stations never
// take the same holder. The number is the holder's own when the roster gives one ("number taken":
// allocated before), else the range's next. A repeated request answers as numora.allocate does,
// with the holder its row was for. numora.allocate_replacement takes the holder the new card is
// for too (in_holder, '' by default): a holder's replacement is their second card.
std::string version7Functions() {
    const std::string hasCard = journal_sql::HolderHasCard(ServerJournalTable(), "in_holder");
    return R"sql(
CREATE FUNCTION numora.holder_has_card(in_holder text) RETURNS boolean
  LANGUAGE sql STABLE STRICT SET search_path = pg_catalog, pg_temp
  RETURN )sql" + hasCard + R"sql(;

DROP FUNCTION numora.allocate(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer);
CREATE FUNCTION numora.allocate(in_request_id uuid, in_prefix text, in_length integer, in_skip4 boolean,
                                in_first_value bigint, in_may_create boolean, in_station text, in_batch text,
                                in_serial text, in_sector integer, in_block integer, in_holder text DEFAULT '',
                                OUT outcome text, OUT number text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  range_row record;
  earlier record;
  v_value bigint;
  v_next bigint;
  candidate text;
  taken integer := 0;
BEGIN
  SELECT r.id, r.skip4, r.next_value INTO range_row FROM numora.ranges r
    WHERE r.prefix = in_prefix AND r.length = in_length FOR UPDATE;
  IF NOT FOUND THEN
    IF NOT in_may_create THEN outcome := 'no range'; RETURN; END IF;
    INSERT INTO numora.ranges (prefix, length, skip4, next_value) VALUES (in_prefix, in_length, in_skip4, in_first_value)
      ON CONFLICT ON CONSTRAINT ranges_prefix_length DO NOTHING;
    SELECT r.id, r.skip4, r.next_value INTO STRICT range_row FROM numora.ranges r
      WHERE r.prefix = in_prefix AND r.length = in_length FOR UPDATE;
  END IF;

  SELECT a.number, a.serial, a.range_id INTO earlier FROM numora.allocations a WHERE a.request_id = in_request_id;
  IF FOUND THEN
    IF earlier.serial <> in_serial THEN outcome := 'other card'; number := earlier.serial; RETURN; END IF;
    UPDATE numora.ranges r SET next_value = r.next_value WHERE r.id = earlier.range_id;
    outcome := 'repeated'; number := earlier.number; RETURN;
  END IF;

  v_value := range_row.next_value;
  LOOP
    candidate := numora.compose_number(in_prefix, v_value, in_length);
    v_next := numora.next_value(v_value, range_row.skip4);
    IF candidate IS NULL OR v_next IS NULL THEN outcome := 'exhausted'; RETURN; END IF;
    IF taken = 1000 THEN outcome := 'taken'; RETURN; END IF;
    INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block)
      VALUES (in_request_id, range_row.id, candidate, in_station, in_batch, in_serial, in_sector, in_block)
      ON CONFLICT ON CONSTRAINT allocations_number DO NOTHING;
    v_value := v_next;
    EXIT WHEN FOUND;
    taken := taken + 1;
  END LOOP;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, holder)
    VALUES (in_request_id, in_station, in_batch, in_serial, candidate, in_sector, in_block, 'reserved', in_holder);
  UPDATE numora.ranges r SET next_value = v_value WHERE r.id = range_row.id;
  outcome := 'allocated'; number := candidate;
END
$$;

CREATE FUNCTION numora.allocate_holder(in_request_id uuid, in_prefix text, in_length integer, in_skip4 boolean,
                                       in_first_value bigint, in_may_create boolean, in_station text, in_batch text,
                                       in_serial text, in_sector integer, in_block integer, in_holder text,
                                       in_next boolean, in_skipped text[],
                                       OUT outcome text, OUT number text, OUT holder text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  earlier record;
  chosen record;
  v_id text;
  v_number text;
  v_range bigint;
BEGIN
  SELECT a.number, a.serial, a.range_id INTO earlier FROM numora.allocations a WHERE a.request_id = in_request_id;
  IF FOUND THEN
    IF earlier.serial <> in_serial THEN outcome := 'other card'; number := earlier.serial; RETURN; END IF;
    UPDATE numora.ranges r SET next_value = r.next_value WHERE r.id = earlier.range_id;
    SELECT j.holder INTO holder FROM numora.journal j WHERE j.request_id = in_request_id;
    outcome := 'repeated'; number := earlier.number; RETURN;
  END IF;

  IF in_next THEN
    FOR chosen IN SELECT h.id, h.number FROM numora.holders h
        WHERE NOT EXISTS (SELECT 1 FROM numora.holders n WHERE n.id = h.id AND n.version > h.version)
          AND h.id <> ALL (in_skipped) AND NOT numora.holder_has_card(h.id)
        ORDER BY h.ord, h.version LOOP
      IF pg_try_advisory_xact_lock(hashtext('numora.holder ' || chosen.id)) AND NOT numora.holder_has_card(chosen.id) THEN
        v_id := chosen.id; v_number := chosen.number;
        EXIT;
      END IF;
    END LOOP;
    IF v_id IS NULL THEN outcome := 'no holder left'; RETURN; END IF;
  ELSE
    SELECT h.id, h.number INTO chosen FROM numora.holders h WHERE h.id = in_holder ORDER BY h.version DESC LIMIT 1;
    IF NOT FOUND THEN outcome := 'no holder'; holder := in_holder; RETURN; END IF;
    PERFORM pg_advisory_xact_lock(hashtext('numora.holder ' || chosen.id));
    IF numora.holder_has_card(chosen.id) THEN outcome := 'has card'; holder := chosen.id; RETURN; END IF;
    v_id := chosen.id; v_number := chosen.number;
  END IF;
  holder := v_id;

  IF v_number = '' THEN
    SELECT a.outcome, a.number INTO outcome, number
      FROM numora.allocate(in_request_id, in_prefix, in_length, in_skip4, in_first_value, in_may_create, in_station,
                           in_batch, in_serial, in_sector, in_block, v_id) a;
    RETURN;
  END IF;
  -- The holder's own number: allocated under the station's range, which does not move.
  SELECT r.id INTO v_range FROM numora.ranges r WHERE r.prefix = in_prefix AND r.length = in_length;
  IF NOT FOUND THEN outcome := 'no range'; RETURN; END IF;
  INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block)
    VALUES (in_request_id, v_range, v_number, in_station, in_batch, in_serial, in_sector, in_block)
    ON CONFLICT ON CONSTRAINT allocations_number DO NOTHING;
  IF NOT FOUND THEN outcome := 'number taken'; number := v_number; RETURN; END IF;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, holder)
    VALUES (in_request_id, in_station, in_batch, in_serial, v_number, in_sector, in_block, 'reserved', v_id);
  outcome := 'allocated'; number := v_number;
END
$$;

DROP FUNCTION numora.allocate_replacement(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer,
  integer, text, text, text);
CREATE FUNCTION numora.allocate_replacement(in_request_id uuid, in_prefix text, in_length integer, in_skip4 boolean,
                                            in_first_value bigint, in_may_create boolean, in_station text,
                                            in_batch text, in_serial text, in_sector integer, in_block integer,
                                            in_old_number text, in_reason text, in_note text, in_holder text DEFAULT '',
                                            OUT outcome text, OUT number text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  old_row record;
BEGIN
  SELECT j.serial, j.sector, j.block INTO old_row FROM numora.journal j
    WHERE j.number = in_old_number ORDER BY j.id DESC LIMIT 1;
  IF NOT FOUND THEN outcome := 'unknown number'; RETURN; END IF;
  PERFORM pg_advisory_xact_lock(hashtext('numora.allocate_replacement ' || in_old_number));
  IF NOT EXISTS (SELECT 1 FROM numora.allocations a WHERE a.request_id = in_request_id)
     AND EXISTS (SELECT 1 FROM numora.journal j WHERE j.number = in_old_number AND j.outcome = 'replaced') THEN
    outcome := 'replaced already'; RETURN;
  END IF;
  SELECT a.outcome, a.number INTO outcome, number
    FROM numora.allocate(in_request_id, in_prefix, in_length, in_skip4, in_first_value, in_may_create, in_station,
                         in_batch, in_serial, in_sector, in_block, in_holder) a;
  IF outcome <> 'allocated' THEN RETURN; END IF;
  IF number = in_old_number THEN RAISE EXCEPTION 'a card cannot replace its own number'; END IF;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note, reason)
    VALUES (gen_random_uuid(), in_station, in_batch, old_row.serial, in_old_number, old_row.sector, old_row.block,
            'blocked', in_note, in_reason);
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, note, linked_number)
    VALUES (gen_random_uuid(), in_station, in_batch, old_row.serial, in_old_number, old_row.sector, old_row.block,
            'replaced', in_note, number);
END
$$;
REVOKE ALL ON FUNCTION numora.allocate_replacement(uuid, text, integer, boolean, bigint, boolean, text, text, text,
  integer, integer, text, text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION numora.allocate_replacement(uuid, text, integer, boolean, bigint, boolean, text, text, text,
  integer, integer, text, text, text, text) TO numora_office;

REVOKE ALL ON FUNCTION numora.holder_has_card(text),
  numora.allocate(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer, text),
  numora.allocate_holder(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer, text,
                         boolean, text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION numora.holder_has_card(text) TO numora_station, numora_range_creator, numora_admin;
GRANT EXECUTE ON FUNCTION
  numora.allocate(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer, text),
  numora.allocate_holder(uuid, text, integer, boolean, bigint, boolean, text, text, text, integer, integer, text,
                         boolean, text[])
  TO numora_station;
)sql";
}

// Version 8: every part of up to three characters of every version's name (NameGrams) with the
// holder's order, so the desk reads a short text's first matches in the roster's order from the
// index alone; the versions there are filled in here, later ones by the import.
constexpr const char* kVersion8 = R"sql(
CREATE TABLE numora.holder_grams (
  gram    text COLLATE "C" NOT NULL,
  ord     bigint NOT NULL,
  version bigint NOT NULL,
  PRIMARY KEY (gram, ord, version)
);
INSERT INTO numora.holder_grams (gram, ord, version)
  SELECT DISTINCT substr(lower(h.name COLLATE "C"), i, n), h.ord, h.version
  FROM numora.holders h, generate_series(1, char_length(h.name)) AS i, generate_series(1, 3) AS n
  WHERE i + n - 1 <= char_length(h.name);
CREATE TRIGGER holder_grams_append_only BEFORE UPDATE OR DELETE ON numora.holder_grams
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER holder_grams_no_truncate BEFORE TRUNCATE ON numora.holder_grams
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();
GRANT SELECT ON numora.holder_grams TO numora_station, numora_range_creator, numora_admin;
GRANT INSERT ON numora.holder_grams TO numora_office;
)sql";

// Version 9: the queue's walks (TableRoster::RememberWalksIn), appended by every station: where
// a walk through the roster's order got to and the holders before it still without a card for
// good, so a station's first call starts there instead of at the first holder.
constexpr const char* kVersion9 = R"sql(
CREATE TABLE numora.holder_walks (
  walk    bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  through bigint NOT NULL,
  open    text NOT NULL DEFAULT '',
  at      timestamptz NOT NULL DEFAULT clock_timestamp(),
  who     text NOT NULL DEFAULT session_user
);
CREATE INDEX holder_walks_through ON numora.holder_walks (through, walk);
CREATE TRIGGER holder_walks_append_only BEFORE UPDATE OR DELETE ON numora.holder_walks
  FOR EACH ROW EXECUTE FUNCTION numora.refuse_change();
CREATE TRIGGER holder_walks_no_truncate BEFORE TRUNCATE ON numora.holder_walks
  FOR EACH STATEMENT EXECUTE FUNCTION numora.refuse_change();
GRANT SELECT ON numora.holder_walks TO numora_station, numora_range_creator, numora_admin, numora_office;
GRANT INSERT (through, open) ON numora.holder_walks TO numora_station, numora_office;
)sql";

// Version 10: the outcome "re-keyed" (a card moved to the current key version, its number kept),
// a station's row like "issued".
constexpr const char* kVersion10 = R"sql(
ALTER TABLE numora.journal DROP CONSTRAINT journal_outcome_check;
ALTER TABLE numora.journal ADD CONSTRAINT journal_outcome_check
  CHECK (outcome IN ('reserved', 'issued', 're-issued', 'write refused', 'outcome unknown',
                     'foreign card refused', 'set aside', 'write failed',
                     'returned', 'blocked', 'unblocked', 'replaced', 'voided', 're-keyed'));
)sql";

// Version 11: numora.allocate_holder's queue starts where the latest remembered walk ended (the
// holders it left open, then those after it), each part through the roster's order index, so
// a station's allocation reads the holders since that walk instead of the whole roster from its
// first holder; everything else it does is as in version 7. holders_id_ord: the ids with each
// version's order, so the desk's ids that start with a text come from that index alone.
// journal_holder_c: the holders' rows by the holder in the ids' collation ("C"), the one a
// comparison with numora.holders.id takes, so the holding rule's reservations for a roster's
// holder come from an index (journal_holder, in the database's collation, serves a text given).
constexpr const char* kVersion11 = R"sql(
CREATE INDEX journal_holder_c ON numora.journal (holder COLLATE "C", id) WHERE holder <> '';
CREATE INDEX holders_id_ord ON numora.holders (id, version) INCLUDE (ord);
CREATE OR REPLACE FUNCTION numora.allocate_holder(in_request_id uuid, in_prefix text, in_length integer,
                                                  in_skip4 boolean, in_first_value bigint, in_may_create boolean,
                                                  in_station text, in_batch text, in_serial text, in_sector integer,
                                                  in_block integer, in_holder text, in_next boolean,
                                                  in_skipped text[], OUT outcome text, OUT number text,
                                                  OUT holder text)
  LANGUAGE plpgsql VOLATILE SECURITY INVOKER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  earlier record;
  chosen record;
  walked record;
  v_through bigint := 0;
  v_open bigint[] := '{}';
  v_id text;
  v_number text;
  v_range bigint;
BEGIN
  SELECT a.number, a.serial, a.range_id INTO earlier FROM numora.allocations a WHERE a.request_id = in_request_id;
  IF FOUND THEN
    IF earlier.serial <> in_serial THEN outcome := 'other card'; number := earlier.serial; RETURN; END IF;
    UPDATE numora.ranges r SET next_value = r.next_value WHERE r.id = earlier.range_id;
    SELECT j.holder INTO holder FROM numora.journal j WHERE j.request_id = in_request_id;
    outcome := 'repeated'; number := earlier.number; RETURN;
  END IF;

  IF in_next THEN
    -- Every holder up to the latest walk's `through` has a card for good but those it left open.
    SELECT w.through, w.open INTO walked FROM numora.holder_walks w ORDER BY w.through DESC, w.walk DESC LIMIT 1;
    IF FOUND THEN
      v_through := walked.through;
      v_open := coalesce(string_to_array(nullif(walked.open, ''), ',')::bigint[], '{}');
    END IF;
    FOR chosen IN SELECT h.id, h.number FROM numora.holders h
        WHERE h.ord = ANY (v_open)
          AND NOT EXISTS (SELECT 1 FROM numora.holders n WHERE n.id = h.id AND n.version > h.version)
          AND h.id <> ALL (in_skipped) AND NOT numora.holder_has_card(h.id)
        ORDER BY h.ord, h.version LOOP
      IF pg_try_advisory_xact_lock(hashtext('numora.holder ' || chosen.id)) AND NOT numora.holder_has_card(chosen.id) THEN
        v_id := chosen.id; v_number := chosen.number;
        EXIT;
      END IF;
    END LOOP;
    IF v_id IS NULL THEN
      FOR chosen IN SELECT h.id, h.number FROM numora.holders h
          WHERE h.ord > v_through
            AND NOT EXISTS (SELECT 1 FROM numora.holders n WHERE n.id = h.id AND n.version > h.version)
            AND h.id <> ALL (in_skipped) AND NOT numora.holder_has_card(h.id)
          ORDER BY h.ord, h.version LOOP
        IF pg_try_advisory_xact_lock(hashtext('numora.holder ' || chosen.id)) AND NOT numora.holder_has_card(chosen.id) THEN
          v_id := chosen.id; v_number := chosen.number;
          EXIT;
        END IF;
      END LOOP;
    END IF;
    IF v_id IS NULL THEN outcome := 'no holder left'; RETURN; END IF;
  ELSE
    SELECT h.id, h.number INTO chosen FROM numora.holders h WHERE h.id = in_holder ORDER BY h.version DESC LIMIT 1;
    IF NOT FOUND THEN outcome := 'no holder'; holder := in_holder; RETURN; END IF;
    PERFORM pg_advisory_xact_lock(hashtext('numora.holder ' || chosen.id));
    IF numora.holder_has_card(chosen.id) THEN outcome := 'has card'; holder := chosen.id; RETURN; END IF;
    v_id := chosen.id; v_number := chosen.number;
  END IF;
  holder := v_id;

  IF v_number = '' THEN
    SELECT a.outcome, a.number INTO outcome, number
      FROM numora.allocate(in_request_id, in_prefix, in_length, in_skip4, in_first_value, in_may_create, in_station,
                           in_batch, in_serial, in_sector, in_block, v_id) a;
    RETURN;
  END IF;
  -- The holder's own number: allocated under the station's range, which does not move.
  SELECT r.id INTO v_range FROM numora.ranges r WHERE r.prefix = in_prefix AND r.length = in_length;
  IF NOT FOUND THEN outcome := 'no range'; RETURN; END IF;
  INSERT INTO numora.allocations (request_id, range_id, number, station, batch, serial, sector, block)
    VALUES (in_request_id, v_range, v_number, in_station, in_batch, in_serial, in_sector, in_block)
    ON CONFLICT ON CONSTRAINT allocations_number DO NOTHING;
  IF NOT FOUND THEN outcome := 'number taken'; number := v_number; RETURN; END IF;
  INSERT INTO numora.journal (request_id, station, batch, serial, number, sector, block, outcome, holder)
    VALUES (in_request_id, in_station, in_batch, in_serial, v_number, in_sector, in_block, 'reserved', v_id);
  outcome := 'allocated'; number := v_number;
END
$$;
)sql";

// Step i brings the schema from version i to version i + 1.
constexpr std::array<const char*, kSchemaVersion> kSteps = {kVersion1, kVersion2, kVersion3, kVersion4, kVersion5,
                                                            kVersion6, kVersion7, kVersion8, kVersion9, kVersion10,
                                                            kVersion11};

// Serialises concurrent schema upgrades in one database.
constexpr const char* kUpgradeLock = "SELECT pg_advisory_xact_lock(7384150201)";

}  // namespace

int SchemaVersionOf(Connection& connection) {
    const Result exists = connection.exec("SELECT to_regclass('numora.schema_version') IS NOT NULL");
    if (!exists.boolean(0, 0)) return 0;
    const Result version = connection.exec("SELECT version FROM numora.schema_version");
    return version.rows() == 0 ? 0 : static_cast<int>(version.int64(0, 0));
}

int UpgradeSchema(Connection& connection, int target) {
    connection.exec("BEGIN");
    try {
        connection.exec(kUpgradeLock);
        const int found = SchemaVersionOf(connection);
        if (found > kSchemaVersion) {
            throw SchemaMismatch("The journal schema on the server has version " + std::to_string(found) +
                                 ", newer than this program's " + std::to_string(kSchemaVersion));
        }
        target = std::clamp(target, 1, kSchemaVersion);
        if (found < target) {
            connection.execScript(kRoles);
            for (int v = found; v < target; ++v) {
                connection.execScript(kSteps[static_cast<std::size_t>(v)]);
                if (v + 1 == 7) connection.execScript(version7Functions().c_str());
            }
            connection.exec(
                "INSERT INTO numora.schema_version (version) VALUES ($1) "
                "ON CONFLICT (singleton) DO UPDATE SET version = EXCLUDED.version, upgraded_at = clock_timestamp()",
                {std::to_string(target)});
        }
        connection.exec("COMMIT");
        return found;
    } catch (...) {
        if (connection.isOpen()) {
            try {
                connection.exec("ROLLBACK");
            } catch (const PgError&) {
            }
        }
        throw;
    }
}

void RequireCurrentSchema(Connection& connection) {
    const int version = SchemaVersionOf(connection);
    if (version == kSchemaVersion) return;
    if (version == 0) throw SchemaMismatch("The journal server's database has no journal schema; create it first");
    if (version < kSchemaVersion) {
        throw SchemaMismatch("The journal schema on the server has version " + std::to_string(version) +
                             "; upgrade it to " + std::to_string(kSchemaVersion) + " first");
    }
    throw SchemaMismatch("The journal schema on the server has version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(kSchemaVersion));
}

std::vector<JournalEntry> JournalEntriesOf(const Result& rows) {
    std::vector<JournalEntry> entries;
    for (int i = 0; i < rows.rows(); ++i) entries.push_back(JournalEntryAt(rows, i));
    return entries;
}

JournalEntry JournalEntryAt(const Result& rows, int row) {
    JournalEntry e;
    e.id = rows.int64(row, 0);
    e.at = rows.text(row, 1);
    e.station = rows.text(row, 2);
    e.batch = rows.text(row, 3);
    e.serial = rows.text(row, 4);
    e.number = rows.text(row, 5);
    e.sector = static_cast<std::int32_t>(rows.int64(row, 6));
    e.block = static_cast<std::int32_t>(rows.int64(row, 7));
    const std::string outcome = rows.text(row, 8);
    const auto parsed = OutcomeFromText(outcome);
    if (!parsed)
        throw JournalError("The journal holds a row with the unknown outcome '" + outcome + "'", JournalFault::Refused,
                           JournalCause::Schema);
    e.outcome = *parsed;
    e.note = rows.text(row, 9);
    const std::string reason = rows.text(row, 10);
    const auto parsedReason = BlockReasonFromText(reason);
    if (!parsedReason)
        throw JournalError("The journal holds a row with the unknown block reason '" + reason + "'",
                           JournalFault::Refused, JournalCause::Schema);
    e.reason = *parsedReason;
    e.linkedNumber = rows.text(row, 11);
    e.who = rows.text(row, 12);
    e.holder = rows.text(row, 13);
    e.keyVersion = static_cast<std::int32_t>(rows.int64(row, 14));
    return e;
}

}  // namespace numora::journal::pg
