import type { Db } from '../db';
import { newId } from '../ids';
import type { Role } from '../roles';
import { now } from '../time';
import { cursorParams, readPage, type Page, type PageRequest } from './paging';
import type { Member, ResearchLine } from './types';

const COLUMNS = 'l.id, l.name, l.description, l.created_at, l.updated_at';

export function createResearchLineStore(db: Db) {
  const AFTER = `(@after_id IS NULL OR (l.updated_at, l.pk) < (@after_time, (SELECT pk FROM research_lines WHERE id = @after_id)))`;
  const listAll = db.prepare<Record<string, unknown>, ResearchLine>(
    `SELECT ${COLUMNS} FROM research_lines l WHERE ${AFTER} ORDER BY l.updated_at DESC, l.pk DESC LIMIT @limit`,
  );
  const listForUser = db.prepare<Record<string, unknown>, ResearchLine>(
    `SELECT ${COLUMNS} FROM research_lines l
       JOIN research_line_members m ON m.research_line_id = l.id AND m.user_id = @user
      WHERE ${AFTER}
      ORDER BY l.updated_at DESC, l.pk DESC
      LIMIT @limit`,
  );
  const byId = db.prepare<[string], ResearchLine>(`SELECT ${COLUMNS} FROM research_lines l WHERE l.id = ?`);
  const insert = db.prepare(
    `INSERT INTO research_lines (id, name, description, created_by, created_at, updated_at)
     VALUES (?, ?, ?, ?, ?, ?)`,
  );
  const roleOf = db.prepare<[string, string], Role>(
    'SELECT role FROM research_line_members WHERE research_line_id = ? AND user_id = ?',
  ).pluck();
  const members = db.prepare<[string], Member>(
    `SELECT u.id, u.username, u.display_name, m.role
       FROM research_line_members m JOIN users u ON u.id = m.user_id
      WHERE m.research_line_id = ?
      ORDER BY u.username`,
  );
  const member = db.prepare<[string, string], Member>(
    `SELECT u.id, u.username, u.display_name, m.role
       FROM research_line_members m JOIN users u ON u.id = m.user_id
      WHERE m.research_line_id = ? AND m.user_id = ?`,
  );
  const insertMember = db.prepare(
    'INSERT INTO research_line_members (research_line_id, user_id, role, created_at) VALUES (?, ?, ?, ?)',
  );
  const updateMember = db.prepare(
    'UPDATE research_line_members SET role = ? WHERE research_line_id = ? AND user_id = ?',
  );
  const deleteMember = db.prepare('DELETE FROM research_line_members WHERE research_line_id = ? AND user_id = ?');
  const managerCount = db.prepare<[string], number>(
    `SELECT count(*) FROM research_line_members WHERE research_line_id = ? AND role = 'responsabile'`,
  ).pluck();

  return {
    listVisible(userId: string, isAdmin: boolean, request: PageRequest): Page {
      const rows = isAdmin ? listAll.iterate(cursorParams(request)) : listForUser.iterate({ user: userId, ...cursorParams(request) });
      return readPage(rows, request.limit, (l) => l.updated_at);
    },
    get(id: string): ResearchLine | undefined {
      return byId.get(id);
    },
    roleOf(lineId: string, userId: string): Role | null {
      return roleOf.get(lineId, userId) ?? null;
    },
    // The creator becomes the line's first "responsabile" in the same transaction, so a line
    // never exists without someone who may manage it.
    create: db.transaction((input: { name: string; description: string | null; creatorId: string }): ResearchLine => {
      const id = newId();
      const time = now();
      insert.run(id, input.name, input.description, input.creatorId, time, time);
      insertMember.run(id, input.creatorId, 'responsabile', time);
      return byId.get(id)!;
    }),
    members(lineId: string): Member[] {
      return members.all(lineId);
    },
    member(lineId: string, userId: string): Member | undefined {
      return member.get(lineId, userId);
    },
    addMember(lineId: string, userId: string, role: Role): void {
      insertMember.run(lineId, userId, role, now());
    },
    setRole(lineId: string, userId: string, role: Role): void {
      updateMember.run(role, lineId, userId);
    },
    removeMember(lineId: string, userId: string): boolean {
      return deleteMember.run(lineId, userId).changes > 0;
    },
    managerCount(lineId: string): number {
      return managerCount.get(lineId) ?? 0;
    },
  };
}

export type ResearchLineStore = ReturnType<typeof createResearchLineStore>;
