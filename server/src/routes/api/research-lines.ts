import type { FastifyPluginCallback, FastifyRequest } from 'fastify';
import { lineAccess, requireManage } from '../../access';
import type { AppDeps } from '../../app';
import { conflict, notFound } from '../../http-errors';
import { isId } from '../../ids';
import { addMemberSchema, resolveInvitation, roleSchema, type AddMemberBody } from '../../members';
import { msg } from '../../messages';
import type { Role } from '../../roles';
import { body, fields, listOf, replies, responses } from '../../schemas';
import type { TransactionStores } from '../../store';
import { UNPAGED } from '../../store/paging';
import { pageQuerySchema, pageRequest, sendPage, type PageQuery } from './paging';

interface Params {
  id: string;
}

// A change to one member, given the member's current role, the managers' ids (locked) and the
// caller's role now (null: no longer a member).
type MemberChange<T> = (tx: TransactionStores, current: Role, managers: string[], actor: Role | null) => Promise<T>;

export const researchLineRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  const { store } = deps;

  app.get<{ Querystring: PageQuery }>(
    '/',
    { schema: { querystring: pageQuerySchema, response: responses({ 200: listOf(replies.researchLine) }) } },
    async (request, reply) => {
      const page = pageRequest(request.query) ?? UNPAGED;
      return sendPage(reply, await store.researchLines.listVisible(request.user.id, request.user.is_admin, page));
    },
  );

  app.post<{ Body: { name: string; description?: string | null } }>(
    '/',
    {
      schema: {
        body: body({ description: fields.description, name: fields.name }, ['name']),
        response: responses({ 201: replies.researchLine }),
      },
    },
    async (request, reply) => {
      const line = await store.researchLines.create({
        name: request.body.name,
        description: request.body.description ?? null,
        creatorId: request.user.id,
      });
      return reply.code(201).send(line);
    },
  );

  app.get<{ Params: Params }>(
    '/:id/members',
    { schema: { response: responses({ 200: listOf(replies.member) }) } },
    async (request) => await store.researchLines.members((await lineAccess(store, request.user, request.params.id)).line.id),
  );

  app.post<{ Params: Params; Body: AddMemberBody }>(
    '/:id/members',
    { schema: { body: addMemberSchema, response: responses({ 201: replies.member }) } },
    async (request, reply) => {
      const { line, role } = await lineAccess(store, request.user, request.params.id);
      requireManage(role);
      const user = await resolveInvitation(deps, request, request.body);
      if (await store.researchLines.roleOf(line.id, user.id)) throw conflict(msg.alreadyMember);
      await store.researchLines.addMember(line.id, user.id, request.body.role as Role);
      await deps.onMembershipChanged(user.id);
      return reply.code(201).send(await store.researchLines.member(line.id, user.id));
    },
  );

  // Role changes and removals lock the line's managers first and check again on what is
  // committed then: two managers acting on each other at once must not both succeed, and one
  // who lost the right meanwhile may no longer use it.
  const changeMember = <T>(request: FastifyRequest, lineId: string, userId: string, change: MemberChange<T>): Promise<T> =>
    store.transaction(async (tx) => {
      const managers = await tx.researchLines.managers(lineId);
      const current = isId(userId) ? await tx.researchLines.roleOf(lineId, userId) : null;
      if (!current) throw notFound(msg.memberNotFound);
      const actor = request.user.is_admin ? 'responsabile' : await tx.researchLines.roleOf(lineId, request.user.id);
      return change(tx, current, managers, actor);
    });

  app.patch<{ Params: Params & { userId: string }; Body: { role: Role } }>(
    '/:id/members/:userId',
    { schema: { body: roleSchema, response: responses({ 200: replies.member }) } },
    async (request) => {
      const { line, role } = await lineAccess(store, request.user, request.params.id);
      requireManage(role);
      const { userId } = request.params;
      const newRole = request.body.role;
      await changeMember(request, line.id, userId, async (tx, current, managers, actor) => {
        if (current === 'responsabile' && newRole !== 'responsabile' && managers.length <= 1) throw conflict(msg.lastManager);
        requireManage(actor);
        await tx.researchLines.setRole(line.id, userId, newRole);
      });
      await deps.onMembershipChanged(userId);
      return await store.researchLines.member(line.id, userId);
    },
  );

  // Removes a member from the line, and with it the access to the line's projects that came
  // from it; roles of their own on single projects stay.
  app.delete<{ Params: Params & { userId: string } }>(
    '/:id/members/:userId',
    { schema: { response: responses({ 200: replies.ok }) } },
    async (request) => {
      const { line, role } = await lineAccess(store, request.user, request.params.id);
      requireManage(role);
      const { userId } = request.params;
      await changeMember(request, line.id, userId, async (tx, current, managers, actor) => {
        if (current === 'responsabile' && managers.length <= 1) throw conflict(msg.lastManager);
        requireManage(actor);
        await tx.researchLines.removeMember(line.id, userId);
      });
      await deps.onMembershipChanged(userId);
      return { ok: true };
    },
  );

  done();
};
