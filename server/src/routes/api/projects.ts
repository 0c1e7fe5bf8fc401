import type { FastifyPluginCallback, FastifyRequest } from 'fastify';
import { lineAccess, projectAccess, requireManage, requireWrite } from '../../access';
import type { AppDeps } from '../../app';
import { conflict, forbidden, notFound } from '../../http-errors';
import { isId } from '../../ids';
import { addMemberSchema, resolveInvitation, roleSchema, type AddMemberBody } from '../../members';
import { msg } from '../../messages';
import { canWrite, type Role } from '../../roles';
import { body, fields, listOf, replies, responses } from '../../schemas';
import type { ProjectMember, TransactionStores } from '../../store';
import type { ProjectStore } from '../../store/projects';
import { UNPAGED, unpaged } from '../../store/paging';
import { pageQuerySchema, pageRequest, sendPage, type PageQuery } from './paging';

interface Params {
  id: string;
}

interface CreateProjectBody {
  name: string;
  description?: string | null;
  researchLineId?: string | null;
}

interface CreateExperimentBody {
  title: string;
  hypothesis?: string | null;
  status?: string;
  plannedDate?: string | null;
}

const ACTIVITY_DEFAULT = 50;

// A change to one member, given the member as listed and their own role on the project, the
// ids of the project's own managers (locked) and the caller's role now (null: no access left).
type MemberChange<T> = (
  tx: TransactionStores,
  target: { member: ProjectMember; ownRole: Role | null },
  managers: string[],
  actor: Role | null,
) => Promise<T>;

export const projectRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  const { store, events } = deps;

  // A line's responsabile manages every project of the line; a project role below that would
  // not apply, and accepting it would suggest otherwise.
  const refuseLineManagerDemotion = async (projects: ProjectStore, projectId: string, userId: string, newRole: Role) => {
    if (newRole !== 'responsabile' && (await projects.lineRole(projectId, userId)) === 'responsabile') {
      throw conflict(msg.lineManagerStays);
    }
  };

  app.get<{ Querystring: PageQuery }>(
    '/',
    { schema: { querystring: pageQuerySchema, response: responses({ 200: listOf(replies.project) }) } },
    async (request, reply) => {
      const page = pageRequest(request.query) ?? UNPAGED;
      return sendPage(reply, await store.projects.listVisible(request.user.id, request.user.is_admin, page));
    },
  );

  app.post<{ Body: CreateProjectBody }>(
    '/',
    {
      schema: {
        body: body(
          { description: fields.description, name: fields.name, researchLineId: fields.id },
          ['name'],
        ),
        response: responses({ 201: replies.project }),
      },
    },
    async (request, reply) => {
      const { user } = request;
      const lineId = request.body.researchLineId ?? null;
      // Putting a project in a line shows it to the whole line, so it takes write access there.
      if (lineId !== null && !canWrite((await lineAccess(store, user, lineId)).role)) throw forbidden(msg.lineWriteDenied);
      const project = await store.transaction(async (tx) => {
        const created = await tx.projects.create({
          name: request.body.name,
          description: request.body.description ?? null,
          researchLineId: lineId,
          creatorId: user.id,
        });
        await tx.activity.record({
          projectId: created.id,
          actorId: user.id,
          kind: 'project.created',
          targetId: created.id,
          summary: `Progetto "${created.name}" creato`,
        });
        return created;
      });
      events.projectCreated(project);
      return reply.code(201).send(project);
    },
  );

  app.get<{ Params: Params }>(
    '/:id',
    { schema: { response: responses({ 200: replies.project }) } },
    async (request) => (await projectAccess(store, request.user, request.params.id)).project,
  );

  app.get<{ Params: Params; Querystring: PageQuery }>(
    '/:id/experiments',
    { schema: { querystring: pageQuerySchema, response: responses({ 200: listOf(replies.experiment) }) } },
    async (request, reply) => {
      const { project } = await projectAccess(store, request.user, request.params.id);
      return sendPage(reply, await store.experiments.listPage(project.id, pageRequest(request.query)));
    },
  );

  app.post<{ Params: Params; Body: CreateExperimentBody }>(
    '/:id/experiments',
    {
      schema: {
        body: body(
          { hypothesis: fields.hypothesis, plannedDate: fields.plannedDate, status: fields.status, title: fields.title },
          ['title'],
        ),
        response: responses({ 201: replies.experiment }),
      },
    },
    async (request, reply) => {
      const { project, role } = await projectAccess(store, request.user, request.params.id);
      requireWrite(role);
      const experiment = await store.transaction(async (tx) => {
        const created = await tx.experiments.create({
          projectId: project.id,
          title: request.body.title,
          hypothesis: request.body.hypothesis ?? null,
          status: (request.body.status as 'pianificato' | undefined) ?? 'pianificato',
          plannedDate: request.body.plannedDate ?? null,
          creatorId: request.user.id,
        });
        await tx.projects.touch(project.id, created.created_at);
        await tx.activity.record({
          projectId: project.id,
          actorId: request.user.id,
          kind: 'experiment.created',
          targetId: created.id,
          summary: `Esperimento "${created.title}" creato`,
        });
        return created;
      });
      events.experimentCreated(experiment);
      return reply.code(201).send(experiment);
    },
  );

  app.get<{ Params: Params; Querystring: PageQuery }>(
    '/:id/activity',
    { schema: { querystring: pageQuerySchema, response: responses({ 200: listOf(replies.activity) }) } },
    async (request, reply) => {
      const { project } = await projectAccess(store, request.user, request.params.id);
      const page = pageRequest(request.query, ACTIVITY_DEFAULT) ?? unpaged(ACTIVITY_DEFAULT);
      return sendPage(reply, await store.activity.recent(project.id, page));
    },
  );

  app.get<{ Params: Params }>(
    '/:id/members',
    { schema: { response: responses({ 200: listOf(replies.projectMember) }) } },
    async (request) => await store.projects.members((await projectAccess(store, request.user, request.params.id)).project.id),
  );

  app.post<{ Params: Params; Body: AddMemberBody }>(
    '/:id/members',
    { schema: { body: addMemberSchema, response: responses({ 201: replies.projectMember }) } },
    async (request, reply) => {
      const { project, role } = await projectAccess(store, request.user, request.params.id);
      requireManage(role);
      const user = await resolveInvitation(deps, request, request.body);
      if (await store.projects.directRole(project.id, user.id)) throw conflict(msg.alreadyMember);
      const newRole = request.body.role as Role;
      await refuseLineManagerDemotion(store.projects, project.id, user.id, newRole);
      await store.transaction(async (tx) => {
        await tx.projects.setMember(project.id, user.id, newRole);
        await tx.activity.record({
          projectId: project.id,
          actorId: request.user.id,
          kind: 'member.added',
          targetId: user.id,
          summary: `${user.username} aggiunto come ${newRole}`,
        });
      });
      await deps.onMembershipChanged(user.id);
      return reply.code(201).send(await store.projects.member(project.id, user.id));
    },
  );

  // Role changes and removals lock the project's managers first and check again on what is
  // committed then: two managers acting on each other at once must not both succeed, and one
  // who lost the right meanwhile may no longer use it.
  const changeMember = <T>(request: FastifyRequest, projectId: string, userId: string, change: MemberChange<T>): Promise<T> =>
    store.transaction(async (tx) => {
      const managers = await tx.projects.managers(projectId);
      const member = isId(userId) ? await tx.projects.member(projectId, userId) : undefined;
      if (!member) throw notFound(msg.memberNotFound);
      const ownRole = await tx.projects.directRole(projectId, userId);
      const actor = request.user.is_admin ? 'responsabile' : await tx.projects.roleOf(projectId, request.user.id);
      return change(tx, { member, ownRole }, managers, actor);
    });

  // Sets a member's role on this project. A member who reaches the project through its
  // research line gets a role of their own here, which from then on takes precedence.
  app.patch<{ Params: Params & { userId: string }; Body: { role: Role } }>(
    '/:id/members/:userId',
    { schema: { body: roleSchema, response: responses({ 200: replies.projectMember }) } },
    async (request) => {
      const { project, role } = await projectAccess(store, request.user, request.params.id);
      requireManage(role);
      const { userId } = request.params;
      const newRole = request.body.role;
      await changeMember(request, project.id, userId, async (tx, { member, ownRole }, managers, actor) => {
        if (ownRole === 'responsabile' && newRole !== 'responsabile' && managers.length <= 1) throw conflict(msg.lastManager);
        await refuseLineManagerDemotion(tx.projects, project.id, userId, newRole);
        requireManage(actor);
        await tx.projects.setMember(project.id, userId, newRole);
        await tx.activity.record({
          projectId: project.id,
          actorId: request.user.id,
          kind: 'member.role_changed',
          targetId: userId,
          summary: `Ruolo di ${member.username} cambiato in ${newRole}`,
        });
      });
      await deps.onMembershipChanged(userId);
      return await store.projects.member(project.id, userId);
    },
  );

  // Removes a member's own role on this project. A member who reaches it through the
  // research line keeps that access: they are removed from the line instead.
  app.delete<{ Params: Params & { userId: string } }>(
    '/:id/members/:userId',
    { schema: { response: responses({ 200: replies.ok }) } },
    async (request) => {
      const { project, role } = await projectAccess(store, request.user, request.params.id);
      requireManage(role);
      const { userId } = request.params;
      await changeMember(request, project.id, userId, async (tx, { member, ownRole }, managers, actor) => {
        if (member.inherited) throw conflict(msg.inheritedMember);
        if (ownRole === 'responsabile' && managers.length <= 1) throw conflict(msg.lastManager);
        requireManage(actor);
        await tx.projects.removeMember(project.id, userId);
        await tx.activity.record({
          projectId: project.id,
          actorId: request.user.id,
          kind: 'member.removed',
          targetId: userId,
          summary: `${member.username} rimosso dal progetto`,
        });
      });
      await deps.onMembershipChanged(userId);
      return { ok: true };
    },
  );

  done();
};

