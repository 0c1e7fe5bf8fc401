// Types of the generator's exports, for the test that keeps the generated file current.
export declare const MANIFEST_PATH: string
export declare const GENERATED_PATH: string
export declare function shapeType(shape: unknown, indent?: string): string
export declare function recordType(fields: Record<string, unknown>, indent?: string): string
export declare function renderCommandTypes(manifest: unknown): string
