import type { FastifyPluginCallback } from 'fastify';
import { experimentAccess, requireWrite } from '../../access';
import type { AppDeps } from '../../app';
import type { ExperimentStatus } from '../../roles';
import { body, fields, listOf, replies, responses } from '../../schemas';
import { pageQuerySchema, pageRequest, sendPage, type PageQuery } from './paging';

interface Params {
  id: string;
}

// PATCH semantics: a key that is absent keeps its value, a key sent as null clears it. The
// desktop application always sends all four keys, so for it this is a full replacement.
interface UpdateExperimentBody {
  title?: string;
  hypothesis?: string | null;
  status?: ExperimentStatus;
  plannedDate?: string | null;
}

export const experimentRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  const { store, events } = deps;

  app.patch<{ Params: Params; Body: UpdateExperimentBody }>(
    '/:id',
    {
      schema: {
        body: body({
          hypothesis: fields.hypothesis,
          plannedDate: fields.plannedDate,
          status: fields.status,
          title: fields.title,
        }),
        response: responses({ 200: replies.experiment }),
      },
    },
    async (request) => {
      const { experiment, role } = await experimentAccess(store, request.user, request.params.id);
      requireWrite(role);
      const input = request.body;
      const next = {
        title: input.title ?? experiment.title,
        hypothesis: input.hypothesis !== undefined ? input.hypothesis : experiment.hypothesis,
        status: input.status ?? experiment.status,
        plannedDate: input.plannedDate !== undefined ? input.plannedDate : experiment.planned_date,
      };
      const updated = await store.transaction(async (tx) => {
        const row = await tx.experiments.update(experiment.id, next);
        await tx.projects.touch(row.project_id, row.updated_at);
        const statusChange = row.status !== experiment.status ? ` (stato: ${experiment.status} → ${row.status})` : '';
        await tx.activity.record({
          projectId: row.project_id,
          actorId: request.user.id,
          kind: 'experiment.updated',
          targetId: row.id,
          summary: `Esperimento "${row.title}" aggiornato${statusChange}`,
        });
        return row;
      });
      events.experimentUpdated(updated);
      return updated;
    },
  );

  app.get<{ Params: Params; Querystring: PageQuery }>(
    '/:id/notes',
    { schema: { querystring: pageQuerySchema, response: responses({ 200: listOf(replies.note) }) } },
    async (request, reply) => {
      const { experiment } = await experimentAccess(store, request.user, request.params.id);
      return sendPage(reply, await store.notes.listPage(experiment.id, pageRequest(request.query)));
    },
  );

  app.post<{ Params: Params; Body: { body: string } }>(
    '/:id/notes',
    { schema: { body: body({ body: fields.body }, ['body']), response: responses({ 201: replies.note }) } },
    async (request, reply) => {
      const { experiment, role } = await experimentAccess(store, request.user, request.params.id);
      requireWrite(role);
      const note = await store.transaction(async (tx) => {
        const created = await tx.notes.create({ experimentId: experiment.id, body: request.body.body, authorId: request.user.id });
        await tx.projects.touch(experiment.project_id, created.created_at);
        await tx.activity.record({
          projectId: experiment.project_id,
          actorId: request.user.id,
          kind: 'note.created',
          targetId: created.id,
          summary: `Nota aggiunta a "${experiment.title}"`,
        });
        return created;
      });
      events.noteCreated(note);
      return reply.code(201).send(note);
    },
  );

  done();
};
