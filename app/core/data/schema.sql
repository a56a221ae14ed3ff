-- The database schema, one section per version, oldest first. A section starts with a line
-- "-- version: N"; a database whose PRAGMA user_version is below N gets the section run once, in the
-- same transaction that then sets user_version to N. A new table, column or index is a new section at
-- the end: never edit a section that a release has shipped.
--
-- Version 1 is the schema of the releases before versioning. Every statement in it says IF NOT EXISTS,
-- so it completes a file of any earlier release as well as it creates a new one (the one column that a
-- statement cannot add conditionally, validation_batches.error_message, is added by the program).

-- version: 1

CREATE TABLE IF NOT EXISTS organization (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(255) NOT NULL,
    rfc VARCHAR(13),
    razon_social VARCHAR(500),
    settings_json TEXT NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS users (
    id VARCHAR(36) NOT NULL,
    username VARCHAR(100) NOT NULL,
    password_hash VARCHAR(255) NOT NULL,
    full_name VARCHAR(255) NOT NULL,
    role VARCHAR(20) NOT NULL,
    is_active BOOLEAN NOT NULL,
    must_change_password BOOLEAN NOT NULL,
    last_login_at VARCHAR,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT ck_users_role CHECK (role IN ('admin', 'operador', 'visualizador'))
);

CREATE UNIQUE INDEX IF NOT EXISTS ix_users_username ON users (username);

CREATE TABLE IF NOT EXISTS rfcs (
    id VARCHAR(36) NOT NULL,
    rfc VARCHAR(13) NOT NULL,
    razon_social VARCHAR(500),
    tipo VARCHAR(10) NOT NULL,
    regimenes_json TEXT NOT NULL,
    is_active BOOLEAN NOT NULL,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_rfcs_rfc UNIQUE (rfc),
    CONSTRAINT ck_rfcs_tipo CHECK (tipo IN ('emisor', 'receptor', 'ambos'))
);

CREATE INDEX IF NOT EXISTS ix_rfcs_rfc ON rfcs (rfc);

CREATE TABLE IF NOT EXISTS fiel (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    cert_b64 TEXT NOT NULL,
    encrypted_key BLOB NOT NULL,
    numero_serie VARCHAR(64),
    rfc_cert VARCHAR(13),
    razon_social_cert VARCHAR(500),
    valid_from VARCHAR,
    valid_to VARCHAR,
    issuer_dn TEXT,
    is_active BOOLEAN NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_fiel_rfc UNIQUE (rfc_id),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_fiel_rfc_id ON fiel (rfc_id);

CREATE TABLE IF NOT EXISTS rfc_coeficientes (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    anio INTEGER NOT NULL,
    mes INTEGER NOT NULL,
    coeficiente VARCHAR(32) NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_coef_rfc_anio_mes UNIQUE (rfc_id, anio, mes),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_rfc_coeficientes_rfc_id ON rfc_coeficientes (rfc_id);

CREATE TABLE IF NOT EXISTS validation_batches (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(255),
    total_documents INTEGER NOT NULL,
    processed_documents INTEGER NOT NULL,
    success_count INTEGER NOT NULL,
    error_count INTEGER NOT NULL,
    status VARCHAR(20) NOT NULL,
    created_by VARCHAR(36),
    created_at VARCHAR NOT NULL,
    completed_at VARCHAR,
    error_message TEXT,
    PRIMARY KEY (id),
    CONSTRAINT ck_batches_status CHECK (status IN ('pending', 'processing', 'completed', 'partial', 'failed'))
);

CREATE INDEX IF NOT EXISTS ix_validation_batches_status ON validation_batches (status);

CREATE INDEX IF NOT EXISTS ix_validation_batches_created_at ON validation_batches (created_at);

CREATE TABLE IF NOT EXISTS cfdi_documents (
    id VARCHAR(36) NOT NULL,
    rfc_owner_id VARCHAR(36),
    batch_id VARCHAR(36),
    uuid_cfdi VARCHAR(36) NOT NULL,
    rfc_emisor VARCHAR(13) NOT NULL,
    rfc_receptor VARCHAR(13) NOT NULL,
    nombre_emisor VARCHAR(500),
    nombre_receptor VARCHAR(500),
    total VARCHAR(32),
    sello_digital TEXT,
    expresion_impresa TEXT,
    fecha_emision VARCHAR,
    tipo_comprobante VARCHAR(1),
    serie VARCHAR(100),
    folio VARCHAR(100),
    forma_pago VARCHAR(10),
    metodo_pago VARCHAR(10),
    moneda VARCHAR(10),
    tipo_cambio VARCHAR(32),
    impuestos_json TEXT NOT NULL,
    file_name VARCHAR(500),
    file_path TEXT,
    file_size_bytes INTEGER,
    status VARCHAR(20) NOT NULL,
    semaforo VARCHAR(15) NOT NULL,
    validacion_codigo VARCHAR(10),
    validacion_mensaje VARCHAR(255),
    validacion_efos VARCHAR(10),
    validated_at VARCHAR,
    error_message TEXT,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_cfdi_uuid UNIQUE (uuid_cfdi),
    CONSTRAINT ck_cfdi_status CHECK (status IN ('pending', 'processing', 'validated', 'error')),
    CONSTRAINT ck_cfdi_semaforo CHECK (semaforo IN ('verde', 'amarillo', 'rojo', 'gris', 'pendiente')),
    FOREIGN KEY(rfc_owner_id) REFERENCES rfcs (id) ON DELETE SET NULL,
    FOREIGN KEY(batch_id) REFERENCES validation_batches (id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_owner_id ON cfdi_documents (rfc_owner_id);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_uuid_cfdi ON cfdi_documents (uuid_cfdi);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_emisor ON cfdi_documents (rfc_emisor);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_receptor ON cfdi_documents (rfc_receptor);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_fecha_emision ON cfdi_documents (fecha_emision);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_status ON cfdi_documents (status);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_semaforo ON cfdi_documents (semaforo);

CREATE TABLE IF NOT EXISTS pagos_relaciones (
    id VARCHAR(36) NOT NULL,
    uuid_factura VARCHAR(36) NOT NULL,
    uuid_pago VARCHAR(36),
    rfc_emisor VARCHAR(13),
    rfc_receptor VARCHAR(13),
    monto_pagado VARCHAR(32) NOT NULL,
    num_parcialidad VARCHAR(10) NOT NULL,
    fecha_pago VARCHAR,
    moneda VARCHAR(10),
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_pago_uuid_parcialidad UNIQUE (uuid_factura, num_parcialidad)
);

CREATE INDEX IF NOT EXISTS ix_pagos_relaciones_uuid_factura ON pagos_relaciones (uuid_factura);

CREATE INDEX IF NOT EXISTS ix_pagos_relaciones_uuid_pago ON pagos_relaciones (uuid_pago);

CREATE TABLE IF NOT EXISTS diot_clasificacion (
    id VARCHAR(36) NOT NULL,
    rfc_receptor VARCHAR(13) NOT NULL,
    rfc_emisor VARCHAR(13) NOT NULL,
    tipo_operacion VARCHAR(2) NOT NULL,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_diot_rfc_receptor_emisor UNIQUE (rfc_receptor, rfc_emisor)
);

CREATE INDEX IF NOT EXISTS ix_diot_clasificacion_rfc_receptor ON diot_clasificacion (rfc_receptor);

CREATE INDEX IF NOT EXISTS ix_diot_clasificacion_rfc_emisor ON diot_clasificacion (rfc_emisor);

CREATE TABLE IF NOT EXISTS bank_accounts (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36),
    name VARCHAR(200) NOT NULL,
    bank_name VARCHAR(100),
    account_number VARCHAR(50),
    clabe VARCHAR(18),
    currency VARCHAR(3) NOT NULL,
    opening_balance VARCHAR(32) NOT NULL,
    opening_date VARCHAR,
    is_active BOOLEAN NOT NULL,
    file_format VARCHAR(30),
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_bank_account_number UNIQUE (account_number),
    CONSTRAINT ck_bank_currency CHECK (currency IN ('MXN', 'USD')),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_bank_accounts_rfc_id ON bank_accounts (rfc_id);

CREATE TABLE IF NOT EXISTS movement_classifications (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(100) NOT NULL,
    description TEXT,
    is_deductible BOOLEAN NOT NULL,
    is_active BOOLEAN NOT NULL,
    sort_order INTEGER NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_classification_name UNIQUE (name)
);

CREATE TABLE IF NOT EXISTS bank_uploads (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    file_name VARCHAR(500),
    file_path TEXT,
    file_hash VARCHAR(64),
    file_size_bytes INTEGER,
    status VARCHAR(20) NOT NULL,
    row_count INTEGER NOT NULL,
    parsed_count INTEGER NOT NULL,
    error_count INTEGER NOT NULL,
    error_details TEXT NOT NULL,
    column_mapping TEXT NOT NULL,
    created_at VARCHAR NOT NULL,
    completed_at VARCHAR,
    PRIMARY KEY (id),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_bank_uploads_bank_account_id ON bank_uploads (bank_account_id);

CREATE INDEX IF NOT EXISTS ix_bank_uploads_file_hash ON bank_uploads (file_hash);

CREATE TABLE IF NOT EXISTS bank_movements (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    upload_batch_id VARCHAR(36),
    date VARCHAR NOT NULL,
    description TEXT,
    amount VARCHAR(32) NOT NULL,
    type VARCHAR(10) NOT NULL,
    reference VARCHAR(200),
    balance VARCHAR(32),
    currency VARCHAR(3) NOT NULL,
    reconciliation_status VARCHAR(20) NOT NULL,
    classification_id VARCHAR(36),
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT ck_bank_mov_type CHECK (type IN ('debit', 'credit')),
    CONSTRAINT ck_bank_mov_status CHECK (reconciliation_status IN ('unreconciled', 'partially_reconciled', 'reconciled')),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE,
    FOREIGN KEY(upload_batch_id) REFERENCES bank_uploads (id) ON DELETE SET NULL,
    FOREIGN KEY(classification_id) REFERENCES movement_classifications (id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS ix_bank_movements_bank_account_id ON bank_movements (bank_account_id);

CREATE INDEX IF NOT EXISTS ix_bank_movements_date ON bank_movements (date);

CREATE INDEX IF NOT EXISTS ix_bank_movements_reconciliation_status ON bank_movements (reconciliation_status);

CREATE TABLE IF NOT EXISTS reconciliation_matches (
    id VARCHAR(36) NOT NULL,
    bank_movement_id VARCHAR(36) NOT NULL,
    cfdi_document_id VARCHAR(36) NOT NULL,
    amount_matched VARCHAR(32) NOT NULL,
    match_type VARCHAR(10) NOT NULL,
    confidence_score VARCHAR(16),
    notes TEXT,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_match_mov_doc UNIQUE (bank_movement_id, cfdi_document_id),
    CONSTRAINT ck_match_type CHECK (match_type IN ('auto', 'manual')),
    FOREIGN KEY(bank_movement_id) REFERENCES bank_movements (id) ON DELETE CASCADE,
    FOREIGN KEY(cfdi_document_id) REFERENCES cfdi_documents (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_reconciliation_matches_bank_movement_id ON reconciliation_matches (bank_movement_id);

CREATE INDEX IF NOT EXISTS ix_reconciliation_matches_cfdi_document_id ON reconciliation_matches (cfdi_document_id);

CREATE TABLE IF NOT EXISTS petty_cash_assignments (
    id VARCHAR(36) NOT NULL,
    cfdi_document_id VARCHAR(36) NOT NULL,
    amount VARCHAR(32) NOT NULL,
    notes TEXT,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_petty_cash_doc UNIQUE (cfdi_document_id),
    FOREIGN KEY(cfdi_document_id) REFERENCES cfdi_documents (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_petty_cash_assignments_cfdi_document_id ON petty_cash_assignments (cfdi_document_id);

CREATE TABLE IF NOT EXISTS reconciliation_periods (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    period_start VARCHAR NOT NULL,
    period_end VARCHAR NOT NULL,
    opening_balance VARCHAR(32) NOT NULL,
    closing_balance VARCHAR(32),
    total_debits VARCHAR(32) NOT NULL,
    total_credits VARCHAR(32) NOT NULL,
    reconciled_amount VARCHAR(32) NOT NULL,
    unreconciled_amount VARCHAR(32) NOT NULL,
    status VARCHAR(10) NOT NULL,
    closed_at VARCHAR,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_period_range UNIQUE (bank_account_id, period_start, period_end),
    CONSTRAINT ck_period_status CHECK (status IN ('open', 'closed')),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS ix_reconciliation_periods_bank_account_id ON reconciliation_periods (bank_account_id);

CREATE TABLE IF NOT EXISTS sat_solicitudes (
    id_solicitud VARCHAR(64) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    rfc VARCHAR(13) NOT NULL,
    tipo VARCHAR(10) NOT NULL,
    fecha_inicial VARCHAR NOT NULL,
    fecha_final VARCHAR NOT NULL,
    estado VARCHAR(12) NOT NULL,
    estado_sat VARCHAR(4),
    numero_cfdis INTEGER NOT NULL,
    paquetes_json TEXT NOT NULL,
    descargados_json TEXT NOT NULL,
    directorio TEXT,
    batch_id VARCHAR(36),
    mensaje TEXT,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    intentos INTEGER NOT NULL,
    lista_at VARCHAR,
    reservada_hasta VARCHAR,
    reservada_por INTEGER,
    PRIMARY KEY (id_solicitud),
    CONSTRAINT ck_sat_solicitudes_estado CHECK (estado IN ('pendiente', 'lista', 'descargada', 'rechazada', 'vencida', 'error'))
);

CREATE INDEX IF NOT EXISTS ix_sat_solicitudes_rango ON sat_solicitudes (rfc_id, tipo, fecha_inicial, fecha_final);

CREATE INDEX IF NOT EXISTS ix_sat_solicitudes_estado ON sat_solicitudes (estado);

-- Indexes for the window's counters and short lists, which must not read a whole table for a handful
-- of rows: the active RFCs, the ten most recent documents, and whether a batch still has documents to
-- validate; and an account's movements in date order, which the reconciliation view lists whole.
CREATE INDEX IF NOT EXISTS ix_rfcs_is_active ON rfcs (is_active);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_created_at ON cfdi_documents (created_at);

CREATE INDEX IF NOT EXISTS ix_cfdi_documents_batch_id_status ON cfdi_documents (batch_id, status);

CREATE INDEX IF NOT EXISTS ix_bank_movements_account_date ON bank_movements (bank_account_id, date, created_at);

-- version: 2

-- The columns an account's statements were last read by, proposed again for a file whose header row
-- is the same: JSON {"headers": [...], "mapping": {...}}; NULL until a statement is loaded that way.
ALTER TABLE bank_accounts ADD COLUMN column_mapping TEXT;

-- version: 3

-- A stored request is of one kind: 'CFDI' (the XML) or 'Metadata' (SAT's list of what exists). Two
-- requests of the same range but different kinds are different requests.
ALTER TABLE sat_solicitudes ADD COLUMN tipo_solicitud VARCHAR(10) NOT NULL DEFAULT 'CFDI';

DROP INDEX IF EXISTS ix_sat_solicitudes_rango;

CREATE INDEX IF NOT EXISTS ix_sat_solicitudes_rango ON sat_solicitudes (rfc_id, tipo, tipo_solicitud, fecha_inicial, fecha_final);

-- Where a document's semáforo came from: 'servicio' (the status service, one call per document),
-- 'metadatos' (a stored metadata row) or 'lista_69b' (the 69-B list made or unmade it amarillo).
-- NULL while it has none.
ALTER TABLE cfdi_documents ADD COLUMN semaforo_origen VARCHAR(12);

-- What SAT lists, one row per UUID (upper case), with every field of its metadata file. A later file
-- updates the row; no file ever deletes one.
CREATE TABLE IF NOT EXISTS sat_metadatos (
    uuid VARCHAR(36) NOT NULL,
    rfc_emisor VARCHAR(13) NOT NULL,
    nombre_emisor TEXT,
    rfc_receptor VARCHAR(13) NOT NULL,
    nombre_receptor TEXT,
    rfc_pac VARCHAR(13),
    fecha_emision VARCHAR,
    fecha_certificacion VARCHAR,
    monto VARCHAR(32),
    efecto VARCHAR(1),
    estatus VARCHAR(1) NOT NULL,
    fecha_cancelacion VARCHAR,
    rfc_a_cuenta_terceros VARCHAR(13),
    nombre_a_cuenta_terceros TEXT,
    -- Fields the file had beyond those above, by header name: JSON object, NULL when none.
    extra_json TEXT,
    id_solicitud VARCHAR(64),
    primera_vez VARCHAR NOT NULL,
    ultima_vez VARCHAR NOT NULL,
    PRIMARY KEY (uuid)
);

CREATE INDEX IF NOT EXISTS ix_sat_metadatos_emisor ON sat_metadatos (rfc_emisor, fecha_emision);

CREATE INDEX IF NOT EXISTS ix_sat_metadatos_receptor ON sat_metadatos (rfc_receptor, fecha_emision);

-- Every change of status a later metadata file brought (a document SAT now lists as cancelled).
CREATE TABLE IF NOT EXISTS sat_metadatos_cambios (
    id INTEGER PRIMARY KEY,
    uuid VARCHAR(36) NOT NULL,
    estatus_anterior VARCHAR(1),
    estatus_nuevo VARCHAR(1) NOT NULL,
    fecha_cancelacion VARCHAR,
    id_solicitud VARCHAR(64),
    registrado_at VARCHAR NOT NULL
);

CREATE INDEX IF NOT EXISTS ix_sat_metadatos_cambios_uuid ON sat_metadatos_cambios (uuid);

-- The 69-B list as last read whole: one row per RFC, every column of the file in datos_json.
CREATE TABLE IF NOT EXISTS lista_69b (
    rfc VARCHAR(13) NOT NULL,
    nombre TEXT,
    situacion VARCHAR(30) NOT NULL,
    datos_json TEXT NOT NULL,
    PRIMARY KEY (rfc)
);

-- Where and when the stored list came from (a single row).
CREATE TABLE IF NOT EXISTS lista_69b_origen (
    id INTEGER NOT NULL CHECK (id = 1),
    origen TEXT NOT NULL,
    actualizada_al TEXT,
    registros INTEGER NOT NULL,
    sha256 VARCHAR(64) NOT NULL,
    leida_at VARCHAR NOT NULL,
    PRIMARY KEY (id)
);
